// The real TarnwickApp on the stand-in's console page under Xvfb, with what
// the tests of the console's windows do to it: the windows the X server
// shows, the pages read through the engine's remote-debugging port, real
// clicks and keys (xdotool).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"

namespace tarnwick::testing {

class ConsoleWindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok());
    app.emplace(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app->stderr_text();
    console = s.console_window();
    ASSERT_FALSE(console.empty());
  }

  static std::string js(const std::string& text) { return json_text(text); }

  // The console's own page, at the server's root.
  std::string console_page() const { return "=" + s.origin() + "/"; }
  std::optional<std::string> in_page(const std::string& url_part, const std::string& expression) {
    return Page{s.debug_port, url_part}.eval(expression);
  }
  // The element's text in the page whose address holds `url_part`, once it is there.
  std::optional<std::string> text_in(const std::string& url_part, const std::string& id) {
    return Page{s.debug_port, url_part}.text(id);
  }
  bool shows(const std::string& url_part, const std::string& id, const std::string& value) {
    return Page{s.debug_port, url_part}.shows(id, value);
  }

  std::string xdotool(const std::string& arguments) { return s.xdotool(arguments); }
  std::vector<std::string> windows() { return visible_windows(s.display, "Tarnwick"); }
  // The window that is shown now and was not among `before`, once there is one.
  std::string new_window(const std::vector<std::string>& before) {
    std::string found;
    eventually([&] {
      for (const auto& id : windows()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) found = id;
      }
      return !found.empty();
    });
    return found;
  }
  bool gone(const std::string& window, std::chrono::milliseconds timeout = patience()) {
    return wait_until(
        [&] {
          const auto ids = windows();
          return std::find(ids.begin(), ids.end(), window) == ids.end();
        },
        timeout);
  }
  // A real click in a page of `window`, raised first: finding the page's place
  // in the window moves the pointer over it until the page sees it, which a
  // window in front (the pages open theirs over the console) would hide.
  bool click_in(const std::string& window, const std::string& url_part, const std::string& id,
                int button = 1) {
    xdotool("windowraise " + window);
    return click_element(s.display, s.debug_port, url_part, window, id, button);
  }
  bool click_in_console(const std::string& id, int button = 1) {
    return click_in(console, console_page(), id, button);
  }
  // Puts a button with `onclick` on the console's page, in sight, `row`
  // buttons down.
  void add_button(const std::string& id, const std::string& onclick, int row = 0) {
    ASSERT_TRUE(in_page(
        console_page(),
        "document.body.insertAdjacentHTML('afterbegin', " +
            js("<button id=\"" + id + "\" style=\"position:fixed;top:" +
               std::to_string(10 + 40 * row) + "px;right:10px;z-index:10\">" + id + "</button>") +
            "); document.getElementById(" + js(id) + ").onclick = () => { " + onclick + " }; 1"));
  }
  // Opens the editor in a window of its own and types into it: a page with
  // unsaved work, which asks before it is left.
  std::string open_edited_editor() {
    const auto before = windows();
    if (!click_in_console("editor-window-link")) return {};
    const auto editor = new_window(before);
    if (editor.empty() || !shows("/editor", "editor-state", "未修改")) return {};
    if (!click_in(editor, "/editor", "editor")) return {};
    xdotool("windowfocus --sync " + editor);
    xdotool("type --delay 40 'unsaved words'");
    if (!shows("/editor", "editor-state", "有未保存的更改")) return {};
    return editor;
  }

  ConsoleSession s;
  std::optional<AppRun> app;
  std::string console;
};

}  // namespace tarnwick::testing
