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
    ASSERT_TRUE(s.ok());
    s.write_prefs(prefs);
    app.emplace(s.display, s.tmp.path() / "work", s.options());
    ASSERT_TRUE(s.page().loaded()) << app->stderr_text();
    window = s.console_window();
    ASSERT_FALSE(window.empty()) << "the splash did not give way to the console";
    s.xdotool("windowfocus --sync " + window);
  }

  std::optional<std::string> eval(const std::string& expression) { return s.eval(expression); }
  // Whether the page's `expression` comes to give `json`.
  bool page_shows(const std::string& expression, const std::string& json) {
    return s.page().gives(expression, json);
  }
  // The point on the screen of the window's (x, y).
  std::pair<int, int> on_screen(int x, int y) {
    const auto g = window_geometry(s.display, window).value_or(WindowGeometry{});
    return {g.x + x, g.y + y};
  }

  ConsoleSession s;
  std::optional<AppRun> app;
  std::string window;
};

TEST_F(ConsoleE2E, F5AndCtrlRRequestThePageAgain) {
  start();
  ASSERT_EQ(s.requests_for("/"), 1);
  s.keys("F5");
  EXPECT_TRUE(eventually([&] { return s.requests_for("/") == 2; })) << "F5 reloaded nothing";
  ASSERT_TRUE(page_shows("document.readyState", "\"complete\""));
  s.keys("ctrl+r");
  EXPECT_TRUE(eventually([&] { return s.requests_for("/") == 3; })) << "Ctrl+R reloaded nothing";

  // A page waiting for an alert's answer cannot hold the reload up.
  ASSERT_TRUE(page_shows("document.readyState", "\"complete\""));
  // Painted first: the shade is told from the page's white.
  ASSERT_TRUE(eventually([&] { return s.page_is_white(); })) << "the page never showed white";
  ASSERT_TRUE(eval("setTimeout(() => alert('这是一条提示。'), 0); 1"));
  // Its shade over the page says the alert is there.
  ASSERT_TRUE(eventually([&] { return !s.page_is_white(); })) << "no alert";
  s.keys("F5");
  EXPECT_TRUE(eventually([&] { return s.requests_for("/") == 4; }))
      << "F5 under an open alert reloaded nothing";
}

TEST_F(ConsoleE2E, AltLeftAndAltRightMoveThroughTheConsolesHistory) {
  start();
  ASSERT_TRUE(s.click_selector("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  EXPECT_EQ(s.requests_for("/second"), 1);
  s.keys("alt+Left");
  EXPECT_TRUE(page_shows("location.pathname", "\"/\"")) << "Alt+Left did not go back";
  s.keys("alt+Right");
  EXPECT_TRUE(page_shows("location.pathname", "\"/second\"")) << "Alt+Right did not go forward";
}

// The page gets the keys first, as in browsers: an editor that takes them
// for itself keeps them, and the console neither goes back, nor opens its
// find bar, nor reloads. (Without the editor's focus they are the console's:
// the tests above.)
TEST_F(ConsoleE2E, AnEditorThatHandlesAltLeftCtrlFAndF5KeepsThem) {
  start();
  ASSERT_TRUE(s.click_selector("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  ASSERT_TRUE(eval("document.getElementById('key-editor').scrollIntoView({block: 'center'}); 1"));
  ASSERT_TRUE(s.click_selector("#key-editor"));
  ASSERT_TRUE(page_shows("document.activeElement.id", "\"key-editor\""));
  s.keys("alt+Left ctrl+f F5");
  EXPECT_TRUE(
      page_shows("document.getElementById('key-log').textContent", "\"Alt+ArrowLeft Ctrl+f F5\""))
      << eval("document.getElementById('key-log').textContent").value_or("(no page)");
  // What is typed next still goes to the editor: no find bar took the focus.
  s.xdotool("type --delay 40 abc");
  EXPECT_TRUE(page_shows("document.getElementById('key-editor').value", "\"abc\""));
  // A key the editor leaves, the console's: it comes after those and is acted on after them.
  s.keys("ctrl+plus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  EXPECT_EQ(eval("location.pathname"), "\"/second\"") << "Alt+Left left the page";
  EXPECT_EQ(s.requests_for("/second"), 1) << "F5 reloaded the page";
}

TEST_F(ConsoleE2E, CtrlPlusZoomsThePageAndCtrlZeroResetsIt) {
  start();
  ASSERT_TRUE(page_shows("devicePixelRatio", "1"));
  s.keys("ctrl+plus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  s.keys("ctrl+plus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.25\""));
  s.keys("ctrl+minus");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  // The level stays for the next page.
  ASSERT_TRUE(s.click_selector("#second-page"));
  ASSERT_TRUE(page_shows("location.pathname", "\"/second\""));
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.10\""));
  s.keys("ctrl+0");
  EXPECT_TRUE(page_shows("devicePixelRatio", "1"));

  // Ctrl and the wheel take the same steps.
  const auto [x, y] = on_screen(600, 400);
  s.xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
            " keydown ctrl click 4 click 4 keyup ctrl");
  EXPECT_TRUE(page_shows("devicePixelRatio.toFixed(2)", "\"1.25\""));
  s.keys("ctrl+0");
  EXPECT_TRUE(page_shows("devicePixelRatio", "1"));
}

TEST_F(ConsoleE2E, CtrlFTypingAWordAndEnterFindsItInThePage) {
  start();
  const std::string second_in_view =
      "(r => r.top >= 0 && r.bottom <= innerHeight)("
      "document.getElementById('find-second').getBoundingClientRect())";
  ASSERT_EQ(eval(second_in_view), "false") << "the second match must start out of sight";
  s.keys("ctrl+f");
  s.xdotool("type --delay 40 lighthouse");
  s.keys("Return");  // typing found the first match; Enter goes on to the second
  EXPECT_TRUE(page_shows(second_in_view, "true")) << "the page did not scroll to the match";
  s.keys("Escape");
  EXPECT_TRUE(page_shows("getSelection().toString()", "\"lighthouse\""));
  EXPECT_EQ(eval("getSelection().anchorNode.parentElement.id"), "\"find-second\"");
}

TEST_F(ConsoleE2E, TextFieldsTakeTheEditingKeys) {
  start();
  const std::string value = "document.getElementById('text-field').value";
  ASSERT_TRUE(s.click_selector("#text-field"));
  ASSERT_TRUE(page_shows("document.activeElement.id", "\"text-field\""));
  s.keys("ctrl+a ctrl+c End ctrl+v");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台Tarnwick 控制台\"")) << "copy and paste";
  s.keys("ctrl+z");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台\"")) << "undo";
  s.keys("ctrl+a ctrl+x");
  EXPECT_TRUE(page_shows(value, "\"\"")) << "select all and cut";
  s.keys("ctrl+v");
  EXPECT_TRUE(page_shows(value, "\"Tarnwick 控制台\"")) << "paste what was cut";
}

// The session's recording xdg-open is first on PATH, where Qt's desktop services look.
TEST_F(ConsoleE2E, TheContextMenuHandsALinkToTheDefaultBrowser) {
  start();
  const auto link = s.page().string(
      "(r => Math.round(r.left + 20) + ' ' + Math.round(r.top + r.height / 2))("
      "document.getElementById('second-page').getBoundingClientRect())");
  const auto top = s.page().top_in_window(s.display, window);
  ASSERT_TRUE(link && top);
  std::istringstream in(*link);
  int x = 0, y = 0;
  in >> x >> y;
  const auto [menu_x, menu_y] = on_screen(x, y + *top);
  const auto before = all_visible_windows(s.display);
  s.xdotool("mousemove --sync " + std::to_string(menu_x) + " " + std::to_string(menu_y) +
            " click 3");
  ASSERT_TRUE(eventually([&] { return all_visible_windows(s.display).size() > before.size(); }))
      << "no context menu";
  // The menu opens below and right of the pointer; its first entry is 在浏览器中打开链接.
  s.xdotool("mousemove --sync " + std::to_string(menu_x + 40) + " " + std::to_string(menu_y + 11) +
            " click 1");
  ASSERT_TRUE(eventually([&] { return !s.opened().empty(); })) << "xdg-open was not run";
  EXPECT_EQ(s.opened(), std::vector<std::string>{s.origin() + "/second"});
  EXPECT_EQ(eval("location.pathname"), "\"/\"") << "the console left its page";
  EXPECT_EQ(s.requests_for("/second"), 0);
}

TEST_F(ConsoleE2E, PermissionRequestsAreDeniedWithoutAWindow) {
  start();
  const std::string before = s.xdotool("search --onlyvisible --name '.*'");
  ASSERT_TRUE(s.click_selector("#permission-button"));
  EXPECT_TRUE(page_shows("document.getElementById('permission-result').dataset.notifications",
                         "\"denied\""));
  EXPECT_TRUE(
      page_shows("document.getElementById('permission-result').dataset.location", "\"denied\""));
  EXPECT_EQ(s.xdotool("search --onlyvisible --name '.*'"), before) << "a window came up";
}

TEST_F(ConsoleE2E, ThePageTitleNeverBecomesTheWindowTitle) {
  start();
  ASSERT_TRUE(eval("document.title = '另一个标题'; 1"));
  ASSERT_TRUE(page_shows("document.title", "\"另一个标题\""));
  // The engine has it too (the debugging port lists pages by the title it
  // knows), and the shell has settled since.
  ASSERT_TRUE((Page{s.debug_port, "title=另一个标题"}.loaded()));
  ASSERT_TRUE(s.settled());
  EXPECT_EQ(s.xdotool("getwindowname " + window), "Tarnwick\n");
}

TEST_F(ConsoleE2E, AlertsInALoopDoNotKeepTheConsoleFromClosing) {
  // Without close-to-tray, closing the console ends the shell.
  start("autostart = false\nclose_window_to_tray = false\n");
  // Painted first: the shade is told from the page's white.
  ASSERT_TRUE(eventually([&] { return s.page_is_white(); })) << "the page never showed white";
  // Each alert is told to the server first: the engine answers no other
  // question while one is open.
  ASSERT_TRUE(
      eval("setTimeout(() => { for (let i = 0; ; ++i) { fetch('/alert-' + i);"
           " alert('第 ' + i + ' 次'); } }, 0); 1"));
  ASSERT_TRUE(eventually([&] { return !s.page_is_white(); })) << "no alert";
  s.keys("Return Return Return");
  ASSERT_TRUE(eventually([&] { return s.requests_for("/alert-3") == 1; }))
      << "the alerts did not go on";
  ASSERT_TRUE(close_window(s.display, window));
  const auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the console did not close under the alerts";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_wait_status(*status);
}

}  // namespace
}  // namespace tarnwick::testing
