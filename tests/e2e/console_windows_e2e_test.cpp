// The windows the server's own pages open, and the pages' unsaved work, in the
// real TarnwickApp on the stand-in's page: real clicks and keys (xdotool), the
// windows the X server shows, the pages read through the engine's
// remote-debugging port, the requests and cookies the server saw, the
// recording xdg-open and the tray's menu.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kTooMany[] = "拒绝打开新窗口：页面打开的控制台窗口已有 10 个";

std::string js(const std::string& text) { return json_text(text); }

class ConsoleWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok());
    app.emplace(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app->stderr_text();
    console = s.console_window();
    ASSERT_FALSE(console.empty());
  }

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
  // A real click in a page of `window`, which is raised first: the windows
  // the pages open lie over the console.
  bool click_in(const std::string& window, const std::string& url_part, const std::string& id,
                int button = 1) {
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
  // How often the editor's page asked before it was left.
  long asked_to_leave() {
    const auto lines = console_requests(app->data_root());
    return std::count(lines.begin(), lines.end(), "POST /asked-to-leave");
  }
  // The question is over the editor: it asked, and its shade is there.
  bool asking(const std::string& editor, long times) {
    return eventually([&] { return asked_to_leave() == times && !s.page_is_white(editor); });
  }
  // The question has gone, and the shell has done whatever the answer asked.
  bool answered(const std::string& editor) {
    return eventually([&] { return gone(editor, 0ms) || s.page_is_white(editor); }) && s.settled();
  }
  // A new visible window of any title: a menu that has opened.
  bool menu_opened(const std::set<std::string>& before) {
    return eventually([&] { return all_visible_windows(s.display).size() > before.size(); });
  }
  // A hand-out after the test's steps: one of theirs would have come first.
  bool handed_out_last(const std::string& address) {
    return s.handed_out(address, Page{s.debug_port, console_page()}, console);
  }
  bool requested(const std::string& target) {
    const auto lines = console_requests(app->data_root());
    return std::find(lines.begin(), lines.end(), "GET " + target) != lines.end();
  }

  ConsoleSession s;
  std::optional<AppRun> app;
  std::string console;
};

TEST_F(ConsoleWindows, TheServersNewWindowsOpenInTheShellWithTheConsolesCookie) {
  ASSERT_TRUE(click_in_console("login-link"));
  ASSERT_TRUE(shows(console_page(), "login-state", "已登录"));
  const auto cookie = Page{s.debug_port, console_page()}.string("document.cookie");
  ASSERT_TRUE(cookie);
  const std::string token = *cookie;
  ASSERT_NE(token.find("tarnwick_demo_login="), std::string::npos) << token;

  struct Case {
    const char* element;
    int button;
    const char* target;  // what the new window loads
    const char* opener;  // what its page sees of the console's
  };
  const Case cases[] = {
      // A link to a new window has no opener, as browsers do it now.
      {"new-window-link", 1, "/opened?via=target-blank", "无"},
      {"window-open", 1, "/opened?via=window.open", "同源"},
      // window.open('') and then the new window's location.
      {"window-open-blank", 1, "/opened?via=blank", "同源"},
      // A middle click on a link of the server's asks for a new tab.
      {"second-page", 2, "/second", nullptr},
  };
  const auto geometry = window_geometry(s.display, console);
  ASSERT_TRUE(geometry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto before = windows();
    ASSERT_TRUE(click_in_console(c.element, c.button));
    const auto window = new_window(before);
    ASSERT_FALSE(window.empty()) << app->stderr_text();
    if (c.opener) {
      EXPECT_TRUE(shows(c.target, "request-cookie", token)) << "the request carried the cookie";
      EXPECT_EQ(text_in(c.target, "has-opener"), js(c.opener));
    } else {
      EXPECT_TRUE(shows(c.target, "login-state", "已登录"));
    }
    EXPECT_TRUE(requested(c.target));
    // Beside the console, as large, on the screen.
    const auto placed = window_geometry(s.display, window);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->width, geometry->width);
    EXPECT_EQ(placed->height, geometry->height);
    EXPECT_TRUE(placed->x != geometry->x || placed->y != geometry->y);
    EXPECT_GE(placed->x, 0);
    EXPECT_GE(placed->y, 0);
    EXPECT_LE(placed->x + placed->width, 1600);
    EXPECT_LE(placed->y + placed->height, 1000);
  }

  EXPECT_EQ(in_page(console_page(), "location.href"), js(s.origin() + "/"))
      << "the console stays where it was";

  // The page writes into an empty window itself (which then has the
  // console's address too).
  const auto before = windows();
  ASSERT_TRUE(click_in_console("window-open-write"));
  const auto written = new_window(before);
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(shows("title=写入的窗口", "written", "这段内容由打开它的页面写入。"));
  EXPECT_EQ(in_page("title=写入的窗口", "window.opener.location.pathname"), js("/"));
  // The engine's own way of showing it brought the whole shell down when
  // resized: the page sees its new width once the shell has resized it.
  xdotool("windowsize --sync " + written + " 900 600");
  EXPECT_TRUE((Page{s.debug_port, "title=写入的窗口"}.gives("innerWidth", "900")));
  EXPECT_TRUE(app->running());
  EXPECT_EQ(text_in("title=写入的窗口", "written"), js("这段内容由打开它的页面写入。"));
  // None of it went to the browser: the first hand-out is the test's own,
  // from the console once the written window, at the console's address, has gone.
  ASSERT_TRUE(in_page("title=写入的窗口", "window.close(); 1"));
  ASSERT_TRUE(gone(written));
  const std::string marker = "https://example.org/after-the-windows";
  ASSERT_TRUE(handed_out_last(marker));
  EXPECT_EQ(s.opened(), std::vector<std::string>{marker});
}

// window.close() closes what the page opened; the console the shell opened stays.
TEST_F(ConsoleWindows, WindowCloseClosesOnlyAWindowThePageOpened) {
  ASSERT_TRUE(in_page(console_page(), "window.close(); 1"));
  const auto before = windows();
  ASSERT_TRUE(click_in_console("window-open"));
  const auto opened = new_window(before);
  ASSERT_FALSE(opened.empty());
  ASSERT_TRUE(shows("via=window.open", "page-kind", "opened"));
  ASSERT_TRUE(click_in(opened, "via=window.open", "close-window"));
  EXPECT_TRUE(gone(opened));
  EXPECT_EQ(windows(), std::vector<std::string>{console});
  EXPECT_EQ(in_page(console_page(), "document.readyState"), js("complete"));
}

TEST_F(ConsoleWindows, ANewWindowThatIsADownloadSavesTheFileAndCloses) {
  const auto expected = http_get(s.server_port, "/download/window.csv?mib=1");
  ASSERT_TRUE(expected);
  ASSERT_TRUE(click_in_console("download-window"));
  const auto file = s.downloads() / "window.csv";
  ASSERT_TRUE(eventually([&] { return fs::exists(file) && only_finished_files(s.downloads()); }))
      << ::testing::PrintToString(entries(s.downloads())) << app->stderr_text();
  EXPECT_TRUE(read_file(file) == *expected) << "the same bytes the server sent";
  EXPECT_TRUE(eventually([&] { return windows() == std::vector<std::string>{console}; }))
      << "the empty window is left open";
  EXPECT_TRUE(eventually([&] { return s.notified("window.csv 已保存到"); }));
  EXPECT_TRUE(s.opened().empty());
}

// The first address an empty window is sent to decides: another site's goes
// to the browser and the window closes; one that is refused closes it too.
TEST_F(ConsoleWindows, AnEmptyWindowSentElsewhereIsHandedOutOrRefusedAndCloses) {
  OtherSite other;
  ASSERT_TRUE(other.ok());
  const auto to = other.url("/from-empty-window");
  add_button("to-other-site", "const w = window.open(''); w.location = " + js(to) + ";");
  add_button("to-a-file", "const w = window.open(''); w.location = 'file:///etc/passwd';", 1);
  // Handed out: the window goes.
  ASSERT_TRUE(click_in_console("to-other-site"));
  ASSERT_TRUE(eventually([&] { return s.opened() == std::vector<std::string>{to}; }));
  EXPECT_TRUE(eventually([&] { return windows() == std::vector<std::string>{console}; }))
      << "an empty window is shown: " << ::testing::PrintToString(windows()) << "\n"
      << app->stderr_text();
  // The engine blocks a file: address itself; the window it leaves empty is
  // never shown (nor closed: it has nothing to show).
  ASSERT_TRUE(click_in_console("to-a-file"));
  ASSERT_TRUE(s.settled());
  EXPECT_EQ(windows(), std::vector<std::string>{console}) << "an empty window is shown\n"
                                                          << app->stderr_text();
  EXPECT_EQ(s.opened(), std::vector<std::string>{to});
  EXPECT_TRUE(other.requests().empty()) << "the other site loaded in the shell";

  // A window that shows a page keeps it when that page is refused another
  // site (the page's own navigation, no gesture) or a file.
  const auto before = windows();
  ASSERT_TRUE(click_in_console("window-open"));
  const auto opened = new_window(before);
  ASSERT_TRUE(shows("via=window.open", "page-kind", "opened"));
  const auto elsewhere = other.url("/by-the-page");
  ASSERT_TRUE(in_page("via=window.open", "location.href = " + js(elsewhere) + "; 1"));
  EXPECT_TRUE(eventually([&] {
    return app->stderr_text().find("拒绝打开地址（页面未经用户点击或按键就要离开服务器的页面）：" +
                                   elsewhere) != std::string::npos;
  })) << app->stderr_text();
  ASSERT_TRUE(in_page("via=window.open", "location.href = 'file:///etc/passwd'; 1"));
  // A later navigation of the same window is taken after those.
  ASSERT_TRUE(in_page("via=window.open", "location.href = '/opened?via=after'; 1"));
  EXPECT_TRUE(shows("via=after", "page-kind", "opened"));
  EXPECT_FALSE(gone(opened, 0ms));
  EXPECT_EQ(s.opened(), std::vector<std::string>{to});
  EXPECT_TRUE(other.requests().empty());
}

// An empty window gets what its opener puts in it late, and a request that
// needs the user (a sign-in) shows it.
TEST_F(ConsoleWindows, AnEmptyWindowShowsWhatItIsGivenLate) {
  add_button("late-write",
             "const w = window.open(''); setTimeout(() => { w.document.write("
             "'<title>late</title><p id=late>written late</p>'); w.document.close(); }, 1500);");
  add_button("blank-then-sign-in",
             "const w = window.open(''); setTimeout(() => { w.location = '/protected'; }, 500);",
             1);
  auto before = windows();
  ASSERT_TRUE(click_in_console("late-write"));
  const auto late = new_window(before);
  ASSERT_FALSE(late.empty()) << "the window written late stayed hidden";
  EXPECT_TRUE(shows("title=late", "late", "written late"));
  // Out of the way of the console's buttons.
  ASSERT_TRUE(in_page("title=late", "window.close(); 1"));
  ASSERT_TRUE(gone(late));

  before = windows();
  ASSERT_TRUE(click_in_console("blank-then-sign-in"));
  EXPECT_FALSE(new_window(before).empty()) << "the sign-in waits in a hidden window";
  EXPECT_TRUE(requested("/protected"));
}

// A frame of another site on the server's page opens an empty window and
// writes a script into it: that script never runs as the server's.
TEST_F(ConsoleWindows, WhatAFrameOfAnotherSiteWritesNeverRunsOnTheServersOrigin) {
  ASSERT_TRUE(click_in_console("login-link"));
  ASSERT_TRUE(shows(console_page(), "login-state", "已登录"));
  // The frame tells its page once the window it opened has closed.
  const std::string frame =
      "<button id=b style='width:100%;height:100%' onclick=\""
      "var w=window.open('');w.document.write('<title>foreign</title><p id=seen></p><script>"
      "document.getElementById(&quot;seen&quot;).textContent=self.origin+&quot; &quot;+"
      "document.cookie;</script>');w.document.close();"
      "setInterval(() => { if (w.closed) parent.postMessage('closed', '*'); }, 50);\">x</button>";
  // A data: frame has an origin of its own that matches no site.
  ASSERT_TRUE(in_page(console_page(),
                      "const f = document.createElement('iframe'); f.id = 'foreign';"
                      "f.style = 'position:fixed;left:0;top:0;width:300px;height:120px;z-index:99';"
                      "f.src = 'data:text/html,' + encodeURIComponent(" +
                          js(frame) +
                          "); f.onload = () => f.dataset.loaded = 'yes';"
                          "addEventListener('message', e => {"
                          " if (e.data === 'closed') f.dataset.opened = 'closed'; });"
                          "document.body.appendChild(f); 1"));
  ASSERT_TRUE(eventually([&] {
    return in_page(console_page(), "document.getElementById('foreign').dataset.loaded") ==
           js("yes");
  }));
  ASSERT_TRUE(click_in_console("foreign"));
  EXPECT_TRUE(eventually([&] {
    return in_page(console_page(), "document.getElementById('foreign').dataset.opened") ==
           js("closed");
  })) << "the foreign window is still open";
  EXPECT_TRUE(eventually([&] { return windows() == std::vector<std::string>{console}; }));
  const auto seen = text_in("title=foreign", "seen");
  EXPECT_TRUE(!seen || seen->find(s.origin()) == std::string::npos) << *seen;
  EXPECT_TRUE(!seen || seen->find("tarnwick_demo_login") == std::string::npos) << *seen;
}

TEST_F(ConsoleWindows, APageOpeningWindowsOverAndOverStopsAtTheLimitAndARestartClosesThem) {
  add_button("one-more", "window.open('/opened?via=loop&n=' + Date.now());");
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    const auto before = windows();
    ASSERT_TRUE(click_in_console("one-more"));
    if (i <= 10) {
      ASSERT_FALSE(new_window(before).empty()) << app->stderr_text();
    } else {
      // The line is the refusal, in place of a window.
      EXPECT_TRUE(
          eventually([&] { return app->stderr_text().find(kTooMany) != std::string::npos; }));
      ASSERT_TRUE(s.settled());
      EXPECT_EQ(windows().size(), 11u);
    }
  }
  // The console still works.
  ASSERT_TRUE(click_in_console("other-origin-link"));
  EXPECT_TRUE(eventually([&] { return s.opened().size() == 1; }));

  // A restart takes them all; the console alone comes back on the new server.
  auto item = s.host->wait_item();
  ASSERT_TRUE(item);
  ASSERT_TRUE(s.host->click(*item, "重启 Tarnwick"));
  EXPECT_TRUE(eventually([&] {
    return windows().size() == 1 && windows() != std::vector{console};
  })) << windows().size()
      << " windows\n"
      << app->stderr_text();
  EXPECT_TRUE(s.page_shows("visits", "2"));
}

TEST_F(ConsoleWindows, AnEditedPageKeepsItsWindowUntilTheUserChoosesToLeave) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();

  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_window(s.display, editor));
  ASSERT_TRUE(asking(editor, 1)) << "no question";
  // The question waits for the user, beyond the page's 5 s to answer.
  wait_past(closed + 5s);
  ASSERT_TRUE(s.settled());
  EXPECT_FALSE(gone(editor, 0ms)) << "closed over unsaved work";
  EXPECT_FALSE(s.page_is_white(editor)) << "the question went by itself";
  xdotool("windowfocus --sync " + editor);
  xdotool("key Escape");
  ASSERT_TRUE(answered(editor));
  EXPECT_FALSE(gone(editor, 0ms)) << "the user chose to stay";
  EXPECT_EQ(in_page("/editor", "document.getElementById('editor').value"), js("unsaved words"));

  ASSERT_TRUE(close_window(s.display, editor));
  ASSERT_TRUE(asking(editor, 2));
  xdotool("windowfocus --sync " + editor);
  xdotool("key Return");
  EXPECT_TRUE(gone(editor)) << "the user chose to leave";
  EXPECT_EQ(windows(), std::vector<std::string>{console});
  EXPECT_TRUE(app->running());
}

// A reload (or another of the shell's commands) over the question is no
// answer to leave: the window, the shell and the words stay.
TEST_F(ConsoleWindows, AReloadOverTheLeaveQuestionKeepsTheWindowAndTheShell) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  auto item = s.host->wait_item();
  ASSERT_TRUE(item);
  struct Way {
    const char* name;
    std::function<bool()> close;
  };
  const Way ways[] = {
      {"close button", [&] { return close_window(s.display, editor); }},
      {"退出", [&] { return s.host->click(*item, "退出"); }},
  };
  long asked = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(way.close());
    ASSERT_TRUE(asking(editor, ++asked)) << "no question";
    xdotool("windowfocus --sync " + editor);
    xdotool("key F5");
    // The question goes, and nothing it guarded does.
    ASSERT_TRUE(answered(editor));
    ASSERT_TRUE(app->running()) << "the shell ended over unsaved work";
    ASSERT_FALSE(gone(editor, 0ms)) << "the window closed over unsaved work";
    EXPECT_EQ(in_page("/editor", "document.getElementById('editor').value"), js("unsaved words"));
  }
}

TEST_F(ConsoleWindows, AHungPageIsClosedAnyway) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  ASSERT_TRUE(in_page("/editor", "setTimeout(() => { for (;;) {} }, 0); 1"));
  // Hung: the page answers no more.
  ASSERT_TRUE(eventually([&] { return !in_page("/editor", "1"); }));
  ASSERT_TRUE(close_window(s.display, editor));
  EXPECT_TRUE(gone(editor)) << "a hung renderer kept the window";
}

// 退出 asks each window whose page asks; staying keeps the shell.
TEST_F(ConsoleWindows, QuitFromTheTrayAsksFirstAndStayingCancelsIt) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  auto item = s.host->wait_item();
  ASSERT_TRUE(item);

  ASSERT_TRUE(s.host->click(*item, "退出"));
  ASSERT_TRUE(asking(editor, 1)) << "no question";
  ASSERT_TRUE(s.settled());
  ASSERT_TRUE(app->running());
  EXPECT_EQ(windows().size(), 2u) << "the console waits for the editor's answer";
  xdotool("windowfocus --sync " + editor);
  xdotool("key Escape");
  ASSERT_TRUE(answered(editor));
  EXPECT_TRUE(app->running()) << "staying cancels the quit";
  EXPECT_FALSE(gone(editor, 0ms));
  EXPECT_EQ(windows().size(), 2u);

  ASSERT_TRUE(s.host->click(*item, "退出"));
  ASSERT_TRUE(asking(editor, 2)) << "no question";
  xdotool("windowfocus --sync " + editor);
  xdotool("key Return");
  const auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the shell did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
}

TEST_F(ConsoleWindows, TheContextMenuCutsTextAndOpensTheServersLinksInAWindow) {
  const std::string value = "document.getElementById('text-field').value";
  ASSERT_TRUE(click_in_console("text-field"));
  ASSERT_TRUE(in_page(console_page(), "document.getElementById('text-field').select(); 1"));
  // The menu for what has the focus; its first entry is 剪切.
  xdotool("windowfocus --sync " + console);
  auto shown = all_visible_windows(s.display);
  xdotool("key Menu");
  ASSERT_TRUE(menu_opened(shown)) << "no menu";
  xdotool("key Down Return");
  EXPECT_TRUE(eventually([&] { return in_page(console_page(), value) == js(""); }))
      << in_page(console_page(), value).value_or("no page");
  xdotool("key ctrl+v");
  EXPECT_TRUE(eventually([&] { return in_page(console_page(), value) == js("Tarnwick 控制台"); }))
      << "what was cut is on the clipboard";

  // A link of the server's: 在浏览器中打开链接, 在新窗口中打开链接, 复制链接地址.
  const auto before = windows();
  shown = all_visible_windows(s.display);
  ASSERT_TRUE(click_in_console("second-page", 3));
  ASSERT_TRUE(menu_opened(shown)) << "no menu";
  xdotool("key Down Down Return");
  ASSERT_FALSE(new_window(before).empty()) << app->stderr_text();
  EXPECT_TRUE(shows("/second", "path", "/second"));
  EXPECT_TRUE(s.opened().empty());
  EXPECT_EQ(in_page(console_page(), "location.pathname"), js("/"));
}

}  // namespace
}  // namespace tarnwick::testing
