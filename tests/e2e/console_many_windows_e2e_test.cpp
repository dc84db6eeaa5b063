// The console's windows as one part, in the real TarnwickApp on the stand-in's
// pages: a request (an alert) in one window and a close of another, the
// tray's 退出 over several windows, many windows opened and closed at once by
// the window manager, and windows opened past the cascade's end. Real clicks
// and keys (xdotool), the windows the X server shows, the screen's pixels
// where the engine cannot be asked (a page's request holds it), the tray's
// menu, and the processes left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/files.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// What the shell writes when a page gave no answer in time and its window was
// closed anyway.
constexpr char kNoAnswer[] = "秒内没有回答能否离开";

std::string js(const std::string& text) { return json_text(text); }

class ConsoleManyWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ok());
    app.emplace(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page_shows("visits", "1")) << app->stderr_text();
    console = s.console_window();
    ASSERT_FALSE(console.empty());
  }

  std::string console_page() const { return "=" + s.origin() + "/"; }
  std::optional<std::string> in_page(const std::string& url_part, const std::string& expression) {
    return Page{s.debug_port, url_part}.eval(expression);
  }
  bool shows(const std::string& url_part, const std::string& id, const std::string& value) {
    return Page{s.debug_port, url_part}.shows(id, value);
  }
  std::string xdotool(const std::string& arguments) { return s.xdotool(arguments); }
  std::vector<std::string> windows() { return visible_windows(s.display, "Tarnwick"); }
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
  bool click_in(const std::string& window, const std::string& url_part, const std::string& id) {
    xdotool("windowraise " + window);
    std::this_thread::sleep_for(200ms);
    return click_element(s.display, s.debug_port, url_part, window, id);
  }
  // Puts a button with `onclick` on the console's page, in sight, `row`
  // buttons down.
  void add_button(const std::string& id, const std::string& onclick, int row = 0) {
    ASSERT_TRUE(in_page(
        console_page(),
        "document.body.insertAdjacentHTML('afterbegin', " +
            js("<button id=\"" + id + "\" style=\"position:fixed;top:" +
               std::to_string(6 + 30 * row) + "px;right:10px;z-index:10\">" + id + "</button>") +
            "); document.getElementById(" + js(id) + ").onclick = () => { " + onclick + " }; 1"));
  }
  // Opens the editor in a window of its own and types into it: a page with
  // unsaved work, which asks before it is left.
  std::string open_edited_editor() {
    const auto before = windows();
    if (!click_in(console, console_page(), "editor-window-link")) return {};
    const auto editor = new_window(before);
    if (editor.empty() || !shows("/editor", "editor-state", "未修改")) return {};
    if (!click_in(editor, "/editor", "editor")) return {};
    xdotool("windowfocus --sync " + editor);
    xdotool("type --delay 40 'unsaved words'");
    if (!shows("/editor", "editor-state", "有未保存的更改")) return {};
    return editor;
  }
  std::string typed_in_editor() {
    return in_page("/editor", "document.getElementById('editor').value").value_or("(no page)");
  }
  // Whether a request's shade lies over the page of `window`: the stand-in's
  // pages are white near their bottom right corner, and the screen shows
  // there what is in front. The engine answers nothing while a request is
  // open, so the screen is what says it is.
  bool shaded(const std::string& window) {
    const auto g = window_geometry(s.display, window);
    if (!g) return false;
    const std::string at =
        std::to_string(g->x + g->width - 60) + "+" + std::to_string(g->y + g->height - 30);
    const std::string pixel =
        command_output("DISPLAY=" + s.display.name() + " import -window root -crop 1x1+" + at +
                       " txt:- 2>/dev/null");
    return pixel.find('#') != std::string::npos && pixel.find("#FFFFFF") == std::string::npos;
  }

  ConsoleSession s;
  std::optional<AppRun> app;
  std::string console;
};

// A window manager that closes each new window the moment it is mapped,
// whatever the window (it sees every window the shell maps): every close is
// answered by the page (never by the time limit), and each window goes on
// its first request. The windows are opened by window.open and by a link to
// a new window (which has no opener), in turns.
TEST_F(ConsoleManyWindows, WindowsClosedAtOnceByTheWindowManagerGoOnTheFirstRequest) {
  add_button("one-more", "window.open('/opened?via=soak&n=' + Date.now());");
  ASSERT_TRUE(
      in_page(console_page(), "document.getElementById('new-window-link').scrollIntoView(); 1"));
  std::vector<std::string> clicks;
  for (const char* selector : {"#one-more", "#new-window-link"}) {
    const auto at = Page{s.debug_port, console_page()}.centre(selector);
    ASSERT_TRUE(at) << selector;
    clicks.push_back("mousemove --window " + console + " " + *at + " click 1");
  }
  // Every window mapped on the display now, named or not.
  const auto mapped = [&] { return all_visible_windows(s.display); };
  const auto before = mapped();
  // Closes the next window mapped after each line it is given.
  const auto closed_log = s.tmp.path() / "closed-by-the-window-manager";
  FILE* closer = ::popen(
      ("DISPLAY=" + s.display.name() + " " + XCLOSE_PATH + " --next '" + closed_log.string() + "'")
          .c_str(),
      "w");
  ASSERT_NE(closer, nullptr);
  constexpr int kWindows = 200;
  for (int i = 0; i < kWindows; ++i) {
    SCOPED_TRACE(i);
    std::fputs("\n", closer);
    std::fflush(closer);
    xdotool(clicks[i % 2]);
    ASSERT_TRUE(eventually([&] {
      return read_lines(closed_log).size() == static_cast<std::size_t>(i + 1);
    })) << "no window mapped\n"
        << app->stderr_text();
    ASSERT_TRUE(eventually([&] { return mapped() == before; }))
        << "a window stayed after its close: " << ::testing::PrintToString(mapped());
    ASSERT_EQ(app->stderr_text().find(kNoAnswer), std::string::npos)
        << "a close answered by the time limit, not by the page:\n"
        << app->stderr_text();
  }
  ::pclose(closer);
  EXPECT_EQ(windows(), std::vector<std::string>{console});
  EXPECT_TRUE(app->running());
}

// An alert in the console while the user closes a window with unsaved work:
// the alert holds the engine, so the close waits for it (and nothing closes
// on a time limit meanwhile); once it is answered the window's page asks.
TEST_F(ConsoleManyWindows, AnAlertInTheConsoleHoldsTheCloseOfAnEditedWindowUntilItIsAnswered) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  ASSERT_FALSE(shaded(console)) << "the editor lies over the console";
  ASSERT_TRUE(in_page(console_page(), "setTimeout(() => alert('控制台的提示'), 300); 1"));
  ASSERT_TRUE(eventually([&] { return shaded(console); }))
      << "the console's alert stayed behind the editor";

  ASSERT_TRUE(close_window(s.display, editor));
  // Past the time a page has to answer a close.
  std::this_thread::sleep_for(7s);
  EXPECT_FALSE(gone(editor, 0ms)) << "closed over unsaved work while the alert was open";
  EXPECT_TRUE(shaded(console)) << "the alert the close waits for is out of sight";

  xdotool("windowfocus --sync " + console);
  xdotool("key Return");
  EXPECT_TRUE(eventually([&] { return shaded(editor); })) << "the editor's page did not ask";
  xdotool("windowfocus --sync " + editor);
  xdotool("key Escape");
  EXPECT_TRUE(eventually([&] { return !shaded(editor); }));
  EXPECT_FALSE(gone(editor, 0ms)) << "the user chose to stay";
  EXPECT_EQ(typed_in_editor(), js("unsaved words"));
  EXPECT_EQ(app->stderr_text().find(kNoAnswer), std::string::npos) << app->stderr_text();
}

// 退出 with three windows, one of them edited: the shell asks before it closes
// any, first while the console's alert holds the engine; staying keeps every
// window and the server, leaving closes them all and ends the server.
TEST_F(ConsoleManyWindows, QuitAsksEveryWindowBeforeItClosesAny) {
  // The editor opened first, a plain window last: the plain one is asked
  // (and agrees) before the editor asks.
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  const auto before = windows();
  ASSERT_TRUE(click_in(console, console_page(), "window-open"));
  const auto plain = new_window(before);
  ASSERT_FALSE(plain.empty());
  ASSERT_TRUE(shows("via=window.open", "page-kind", "opened"));
  ASSERT_EQ(windows().size(), 3u);
  const auto pids = read_lines(app->data_root() / "fake-pids.log");
  ASSERT_EQ(pids.size(), 1u);
  const pid_t server = std::stoi(pids.front());
  auto item = s.host->wait_item();
  ASSERT_TRUE(item);

  // The console's alert first: the quit waits for it.
  ASSERT_TRUE(in_page(console_page(), "setTimeout(() => alert('控制台的提示'), 300); 1"));
  ASSERT_TRUE(eventually([&] { return shaded(console); }));
  ASSERT_TRUE(s.host->click(*item, "退出"));
  std::this_thread::sleep_for(7s);
  EXPECT_EQ(windows().size(), 3u) << "a window closed while the alert held the engine";
  xdotool("windowfocus --sync " + console);
  xdotool("key Return");
  ASSERT_TRUE(eventually([&] { return shaded(editor); })) << "the editor did not ask";
  EXPECT_EQ(windows().size(), 3u) << "a window closed while the editor asks";
  xdotool("windowfocus --sync " + editor);
  xdotool("key Escape");
  ASSERT_TRUE(eventually([&] { return !shaded(editor); }));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app->running()) << "staying ends the quit";
  EXPECT_EQ(windows().size(), 3u);
  EXPECT_TRUE(process_alive(server));
  EXPECT_EQ(typed_in_editor(), js("unsaved words"));

  ASSERT_TRUE(s.host->click(*item, "退出"));
  ASSERT_TRUE(eventually([&] { return shaded(editor); })) << "the editor did not ask again";
  EXPECT_EQ(windows().size(), 3u);
  xdotool("windowfocus --sync " + editor);
  xdotool("key Return");
  const auto status = app->wait_exit(patience());
  ASSERT_TRUE(status) << "the shell did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
  EXPECT_TRUE(windows().empty());
  EXPECT_TRUE(eventually([&] { return !process_alive(server); })) << "the server is left";
  EXPECT_EQ(app->stderr_text().find(kNoAnswer), std::string::npos) << app->stderr_text();
}

// Windows opened one after another beside the console go down the cascade
// and, past its end, back near its start one step further in: every one on
// the screen, none on another's place.
TEST_F(ConsoleManyWindows, WindowsOpenedPastTheCascadesEndAllStayOnTheScreen) {
  add_button("one-more", "window.open('/opened?via=cascade&n=' + Date.now());");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto before = windows();
    // The console's top edge stays in sight above the cascade.
    ASSERT_TRUE(click_element(s.display, s.debug_port, console_page(), console, "one-more"));
    ASSERT_FALSE(new_window(before).empty()) << app->stderr_text();
  }
  std::vector<WindowGeometry> placed;
  for (const auto& window : windows()) {
    const auto g = window_geometry(s.display, window);
    ASSERT_TRUE(g);
    placed.push_back(*g);
  }
  ASSERT_EQ(placed.size(), 11u);
  for (const auto& g : placed) {
    SCOPED_TRACE(::testing::PrintToString(std::vector{g.x, g.y, g.width, g.height}));
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, 1600);
    EXPECT_LE(g.y + g.height, 1000);
    EXPECT_EQ(std::count_if(
                  placed.begin(), placed.end(),
                  [&](const WindowGeometry& other) { return other.x == g.x && other.y == g.y; }),
              1)
        << "two windows on one place";
  }
}

// A page that alerts in a loop holds the engine for good: a window the user
// closes twice goes all the same, and a termination signal ends the shell.
TEST_F(ConsoleManyWindows, APageAlertingInALoopHoldsNeitherAWindowClosedTwiceNorTheShell) {
  const auto editor = open_edited_editor();
  ASSERT_FALSE(editor.empty()) << app->stderr_text();
  const auto pids = read_lines(app->data_root() / "fake-pids.log");
  ASSERT_EQ(pids.size(), 1u);
  const pid_t server = std::stoi(pids.front());
  ASSERT_TRUE(
      in_page(console_page(),
              "setTimeout(() => { for (let i = 0; ; ++i) alert('第 ' + i + ' 次'); }, 300); 1"));
  ASSERT_TRUE(eventually([&] { return shaded(console); }));
  xdotool("windowfocus --sync " + console);
  xdotool("key Return");  // the next one comes at once

  ASSERT_TRUE(close_window(s.display, editor));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(gone(editor, 0ms)) << "the close did not wait for the alert";
  ASSERT_TRUE(close_window(s.display, editor));
  EXPECT_TRUE(gone(editor)) << "a window closed twice stayed";
  EXPECT_TRUE(shaded(console));

  app->send_signal(SIGTERM);
  const auto status = app->wait_exit(patience());
  ASSERT_TRUE(status) << "the alerts kept the shell from ending";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
  EXPECT_TRUE(eventually([&] { return !process_alive(server); })) << "the server is left";
}

// A window shows once its page has something to show, never empty before.
TEST_F(ConsoleManyWindows, ANewWindowShowsOnceItsPageHasSomethingToShow) {
  add_button("held", "window.open('/held?release=/release-window');");
  ASSERT_TRUE(click_element(s.display, s.debug_port, console_page(), console, "held"));
  ASSERT_TRUE(eventually([&] { return s.requests_for("/held?release=/release-window") == 1; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(windows(), std::vector<std::string>{console}) << "an empty window showed";
  ASSERT_TRUE(http_get(s.server_port, "/release-window"));
  EXPECT_FALSE(new_window({console}).empty()) << app->stderr_text();
  EXPECT_TRUE(shows("/held", "path", "/held?release=/release-window"));
}

}  // namespace
}  // namespace tarnwick::testing
