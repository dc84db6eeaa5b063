// The console window as a user drives it with the keyboard and the mouse,
// against the real TarnwickApp and the stand-in server's page: keys typed
// through the X server (xdotool), the page read through the engine's
// remote-debugging port, the requests the server saw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

class ConsoleE2E : public ::testing::Test {
 protected:
  // Starts the shell on the stand-in, waits for the console's page and gives
  // its window the keyboard. `prefs`: desktop.toml written before the start.
  void start(const std::string& prefs = "autostart = false\n") {
    ASSERT_TRUE(display.ok());
    AppOptions options;
    options.server_script = "listen;wait";
    options.env = env;
    options.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
    const auto root = tmp.path() / "work" / "home" / ".local" / "share" / "dev.tarnwick.desktop";
    std::filesystem::create_directories(root);
    std::ofstream(root / "desktop.toml") << prefs;
    app.emplace(display, tmp.path() / "work", options);
    ASSERT_TRUE(wait_until([&] { return eval("document.readyState") == "\"complete\""; }, 60s))
        << app->stderr_text();
    std::vector<std::string> windows;
    ASSERT_TRUE(wait_until(
        [&] { return (windows = visible_windows(display, "Tarnwick")).size() == 1; }, 20s))
        << "the splash did not give way to the console";
    window = windows.front();
    xdotool("windowfocus --sync " + window);
  }

  std::optional<std::string> eval(const std::string& expression) {
    return page_eval(port, "127.0.0.1", expression);
  }

  // Polls the page until `expression` gives `json`.
  bool page_shows(const std::string& expression, const std::string& json,
                  std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return eval(expression) == json; }, timeout);
  }

  std::string xdotool(const std::string& arguments) {
    return command_output("DISPLAY=" + display.name() + " xdotool " + arguments + " 2>&1");
  }

  void keys(const std::string& names) { xdotool("key --delay 60 " + names); }

  // The point on the screen of the window's (x, y).
  std::pair<int, int> on_screen(int x, int y) {
    const auto g = window_geometry(display, window).value_or(WindowGeometry{});
    return {g.x + x, g.y + y};
  }

  // Clicks the middle of the element `selector` finds, as a user would. The
  // window's pixels are the page's times the zoom, which devicePixelRatio
  // includes (the display's own ratio is 1), below the window's own menu
  // bar (this desktop has no tray).
  bool click(const std::string& selector, int button = 1) {
    const auto centre = eval(
        "(r => Math.round((r.left + r.width / 2) * devicePixelRatio) + ' ' +"
        " Math.round((r.top + r.height / 2) * devicePixelRatio))(document.querySelector('" +
        selector + "').getBoundingClientRect())");
    const auto top = page_top_in_window(display, port, "127.0.0.1", window);
    if (!centre || !top) return false;
    std::istringstream in(centre->substr(1, centre->size() - 2));
    int x = 0, y = 0;
    in >> x >> y;
    const auto [screen_x, screen_y] = on_screen(x, y + *top);
    xdotool("mousemove --sync " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
            " click " + std::to_string(button));
    return true;
  }

  long requests_for(const std::string& target) {
    const auto lines = console_requests(app->data_root());
    return std::count(lines.begin(), lines.end(), "GET " + target);
  }

  XDisplay display;
  TempDir tmp;
  std::map<std::string, std::string> env;  // added to the shell's environment
  const int port = free_port();
  std::optional<AppRun> app;
  std::string window;
};

TEST_F(ConsoleE2E, F5AndCtrlRRequestThePageAgain) {
  start();
  ASSERT_EQ(requests_for("/"), 1);
  keys("F5");
  EXPECT_TRUE(wait_until([&] { return requests_for("/") == 2; }, 10s)) << "F5 reloaded nothing";
  ASSERT_TRUE(page_shows("document.readyState", "\"complete\""));
  keys("ctrl+r");
  EXPECT_TRUE(wait_until([&] { return requests_for("/") == 3; }, 10s)) << "Ctrl+R reloaded nothing";

  // A page waiting for an alert's answer cannot hold the reload up.
  ASSERT_TRUE(page_shows("document.readyState", "\"complete\""));
  ASSERT_TRUE(eval("setTimeout(() => alert('这是一条提示。'), 0); 1"));
  std::this_thread::sleep_for(500ms);
  keys("F5");
  EXPECT_TRUE(wait_until([&] { return requests_for("/") == 4; }, 10s))
      << "F5 under an open alert reloaded nothing";
}

TEST_F(ConsoleE2E, AltLeftAndAltRightMoveThroughTheConsolesHistory) {
  start();
  ASSERT_TRUE(click("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  EXPECT_EQ(requests_for("/second"), 1);
  keys("alt+Left");
  EXPECT_TRUE(page_shows("location.pathname", "\"/\"")) << "Alt+Left did not go back";
  keys("alt+Right");
  EXPECT_TRUE(page_shows("location.pathname", "\"/second\"")) << "Alt+Right did not go forward";
}

// The page gets the keys first, as in browsers: an editor that takes them
// for itself keeps them, and the console neither goes back, nor opens its
// find bar, nor reloads. (Without the editor's focus they are the console's:
// the tests above.)
TEST_F(ConsoleE2E, AnEditorThatHandlesAltLeftCtrlFAndF5KeepsThem) {
  start();
  ASSERT_TRUE(click("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  ASSERT_TRUE(eval("document.getElementById('key-editor').scrollIntoView({block: 'center'}); 1"));
  ASSERT_TRUE(click("#key-editor"));
  ASSERT_TRUE(page_shows("document.activeElement.id", "\"key-editor\""));
  keys("alt+Left ctrl+f F5");
  EXPECT_TRUE(
      page_shows("document.getElementById('key-log').textContent", "\"Alt+ArrowLeft Ctrl+f F5\""))
      << eval("document.getElementById('key-log').textContent").value_or("(no page)");
  // What is typed next still goes to the editor: no find bar took the focus.
  xdotool("type --delay 40 abc");
  EXPECT_TRUE(page_shows("document.getElementById('key-editor').value", "\"abc\""));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(eval("location.pathname"), "\"/second\"") << "Alt+Left left the page";
  EXPECT_EQ(requests_for("/second"), 1) << "F5 reloaded the page";
}

TEST_F(ConsoleE2E, CtrlPlusZoomsThePageAndCtrlZeroResetsIt) {
  start();
  ASSERT_TRUE(page_shows("devicePixelRatio", "1"));
  keys("ctrl+plus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  keys("ctrl+plus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.25\""));
  keys("ctrl+minus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  // The level stays for the next page.
  ASSERT_TRUE(click("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  keys("ctrl+0");
  EXPECT_TRUE(page_shows("devicePixelRatio", "1"));

  // Ctrl and the wheel take the same steps.
  const auto [x, y] = on_screen(600, 400);
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
          " keydown ctrl click 4 click 4 keyup ctrl");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.25\""));
  keys("ctrl+0");
  EXPECT_TRUE(page_shows("devicePixelRatio", "1"));
}

TEST_F(ConsoleE2E, CtrlFTypingAWordAndEnterFindsItInThePage) {
  start();
  const std::string second_in_view =
      "(r => r.top >= 0 && r.bottom <= innerHeight)("
      "document.getElementById('find-second').getBoundingClientRect())";
  ASSERT_EQ(eval(second_in_view), "false") << "the second match must start out of sight";
  keys("ctrl+f");
  xdotool("type --delay 40 lighthouse");
  keys("Return");  // typing found the first match; Enter goes on to the second
  EXPECT_TRUE(page_shows(second_in_view, "true")) << "the page did not scroll to the match";
  keys("Escape");
  EXPECT_TRUE(page_shows("getSelection().toString()", "\"lighthouse\""));
  EXPECT_EQ(eval("getSelection().anchorNode.parentElement.id"), "\"find-second\"");
}

TEST_F(ConsoleE2E, TextFieldsTakeTheEditingKeys) {
  start();
  const std::string value = "document.getElementById('text-field').value";
  ASSERT_TRUE(click("#text-field"));
  ASSERT_TRUE(page_shows("document.activeElement.id", "\"text-field\""));
  keys("ctrl+a ctrl+c End ctrl+v");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台Tarnwick 控制台\"")) << "copy and paste";
  keys("ctrl+z");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台\"")) << "undo";
  keys("ctrl+a ctrl+x");
  EXPECT_TRUE(page_shows(value, "\"\"")) << "select all and cut";
  keys("ctrl+v");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台\"")) << "paste what was cut";
}

TEST_F(ConsoleE2E, TheContextMenuHandsALinkToTheDefaultBrowser) {
  // A recording xdg-open first on PATH, where Qt's desktop services look.
  const auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto opened = tmp.path() / "opened.log";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  env["PATH"] = bin.string() + ":" +
                std::filesystem::path(FAKE_TARNWICK_PATH).parent_path().string() + ":" +
                std::getenv("PATH");
  start();
  const auto link = eval(
      "(r => Math.round(r.left + 20) + ' ' + Math.round(r.top + r.height / 2))("
      "document.getElementById('second-page').getBoundingClientRect())");
  const auto top = page_top_in_window(display, port, "127.0.0.1", window);
  ASSERT_TRUE(link && top);
  std::istringstream in(link->substr(1, link->size() - 2));
  int x = 0, y = 0;
  in >> x >> y;
  const auto [menu_x, menu_y] = on_screen(x, y + *top);
  xdotool("mousemove --sync " + std::to_string(menu_x) + " " + std::to_string(menu_y) + " click 3");
  std::this_thread::sleep_for(700ms);
  // The menu opens below and right of the pointer; its first entry is 在浏览器中打开链接.
  xdotool("mousemove --sync " + std::to_string(menu_x + 40) + " " + std::to_string(menu_y + 11) +
          " click 1");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(opened); }, 10s))
      << "xdg-open was not run";
  std::this_thread::sleep_for(300ms);
  const auto origin = eval("location.origin");
  ASSERT_TRUE(origin);
  EXPECT_EQ(read_file(opened), origin->substr(1, origin->size() - 2) + "/second\n");
  EXPECT_EQ(eval("location.pathname"), "\"/\"") << "the console left its page";
  EXPECT_EQ(requests_for("/second"), 0);
}

TEST_F(ConsoleE2E, PermissionRequestsAreDeniedWithoutAWindow) {
  start();
  const std::string before = xdotool("search --onlyvisible --name '.*'");
  ASSERT_TRUE(click("#permission-button"));
  EXPECT_TRUE(page_shows("document.getElementById('permission-result').dataset.notifications",
                         "\"denied\""));
  EXPECT_TRUE(
      page_shows("document.getElementById('permission-result').dataset.location", "\"denied\""));
  EXPECT_EQ(xdotool("search --onlyvisible --name '.*'"), before) << "a window came up";
}

TEST_F(ConsoleE2E, ThePageTitleNeverBecomesTheWindowTitle) {
  start();
  ASSERT_TRUE(eval("document.title = '另一个标题'; 1"));
  ASSERT_TRUE(page_shows("document.title", "\"另一个标题\""));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(xdotool("getwindowname " + window), "Tarnwick\n");
}

TEST_F(ConsoleE2E, AlertsInALoopDoNotKeepTheConsoleFromClosing) {
  // Without close-to-tray, closing the console ends the shell.
  start("autostart = false\nclose_window_to_tray = false\n");
  ASSERT_TRUE(eval("setTimeout(() => { for (let i = 0; ; ++i) alert('第 ' + i + ' 次'); }, 0); 1"));
  std::this_thread::sleep_for(1s);
  keys("Return Return Return");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(close_window(display, window));
  const auto status = app->wait_exit(20s);
  ASSERT_TRUE(status) << "the console did not close under the alerts";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
}

}  // namespace
}  // namespace tarnwick::testing
