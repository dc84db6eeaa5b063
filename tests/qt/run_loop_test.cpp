// The real event loop in a child process: run events, exit codes and the end
// of the process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/icon.h"
#include "qt/qt_helpers.h"
#include "qt_shell/qt_app.h"
#include "support/tray_host.h"

namespace tarnwick::qt_test {
namespace {

using platform::App;
using platform::RunEvent;

void say(const std::string& line) { std::cout << line << std::endl; }

// Must never print: the process ends without running static destructors.
struct LoudAtExit {
  ~LoudAtExit() { say("static-destructor"); }
};

// `close_when_shown`: the window is closed as the user would, once its page
// has loaded (it shows then).
Status build_tray_and_window(const App& app, bool close_when_shown) {
  auto status = app->make_item("status", "状态：启动中…", false);
  auto quit = app->make_item("quit", "退出", true);
  if (!status || !quit) return fail("item");
  auto menu = app->make_menu({*status, platform::Separator{}, *quit});
  if (!menu) return fail(menu.error());
  auto tray = app->build_tray(tray_spec("tarnwick", platform::app_icon_images(), *menu));
  if (!tray) return fail(tray.error());
  platform::PageLoadHook closer;
  if (close_when_shown) {
    closer = [closed = false](const platform::WindowPtr& window, platform::PageLoad load) mutable {
      if (load == platform::PageLoad::Finished && !std::exchange(closed, true))
        (void)window->request_close();
    };
  }
  auto window = app->build_window(window_spec("w", 320, 240, true, {}, std::move(closer)));
  if (!window) return fail(window.error());
  return ok();
}

std::string describe(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::Exit:
      return "exit";
    case RunEvent::Kind::Reopen:
      return "reopen";
    case RunEvent::Kind::Quit:
      return "quit";
    case RunEvent::Kind::ExitRequested:
      return "exit-requested " +
             (event.exit_code ? std::to_string(*event.exit_code) : std::string("none")) +
             (event.no_tray ? " no-tray" : "");
  }
  return "?";
}

}  // namespace

[[noreturn]] void run_scenario(std::string_view name, int argc, char** argv) {
  static LoudAtExit loud;
  const bool refuse = name == "refuse-then-exit";
  const bool system_quit = name == "system-quit" || name == "system-quit-kept";
  tarnwick::qt_shell::AppOptions options;
  options.argc = argc;
  options.argv = argv;
  options.on_built = [](const App&) { say("built"); };
  platform::RunEventHandler on_run_event = [refuse, system_quit, name](const App& app,
                                                                       RunEvent& event) {
    say(describe(event));
    switch (event.kind) {
      case RunEvent::Kind::Ready:
        if (system_quit) {
          // As AppKit delivers the application menu's, the Dock's or a
          // logout's quit: synchronously, with the window still open.
          QEvent quit(QEvent::Quit);
          QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
          say("after-quit tray=" + std::string(app->tray("tarnwick") ? "yes" : "no"));
          if (name == "system-quit-kept") app->request_exit(4);
        }
        break;
      case RunEvent::Kind::Quit:
        if (name == "system-quit") app->request_exit(0);
        break;
      case RunEvent::Kind::ExitRequested:
        if (!refuse) break;
        event.prevent_exit();  // ignored when the request carries a code
        if (!event.exit_code) {
          // Prove the loop still runs: a worker posts the real exit.
          std::thread([app] {
            (void)app->run_on_main_thread([app] {
              say(std::string("still-running tray=") + (app->tray("tarnwick") ? "yes" : "no"));
              app->request_exit(7);
            });
          }).detach();
        }
        break;
      case RunEvent::Kind::Exit: {
        std::string outcome;
        std::thread([&] { outcome = app->run_on_main_thread([] {}) ? "ok" : "failed"; }).join();
        say("post-after-exit " + outcome);
        break;
      }
      default:
        break;
    }
  };
  if (name == "setup-fails") {
    options.setup = [](const App&) -> Result<platform::RunEventHandler> { return fail("boom"); };
  } else {
    options.setup = [on_run_event,
                     system_quit](const App& app) -> Result<platform::RunEventHandler> {
      std::string args = "args=";
      auto arguments = app->arguments();
      for (std::size_t i = 1; i < arguments.size(); ++i) args += (i > 1 ? " " : "") + arguments[i];
      say(args);
      // What the toolkit itself was given, after the program name.
      std::string toolkit = "toolkit-args=";
      const QStringList given = QCoreApplication::arguments();
      for (qsizetype i = 1; i < given.size(); ++i) {
        toolkit += (i > 1 ? " " : "") + given[i].toStdString();
      }
      say(toolkit);
      if (auto built = build_tray_and_window(app, !system_quit); !built) return fail(built.error());
      return on_run_event;
    };
  }
  tarnwick::qt_shell::run(std::move(options));
}

namespace {

struct ChildResult {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string error_output;
};

// Runs the scenario with `bus_address` as its session bus: one with a tray
// host gives the child a system tray, an unusable one leaves it without.
ChildResult run_child(const std::string& scenario, const std::string& bus_address) {
  char stderr_path[] = "/tmp/qt-run-stderr-XXXXXX";
  int fd = mkstemp(stderr_path);
  EXPECT_GE(fd, 0);
  close(fd);
  // This very test executable, in its child role.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // A child stuck on its way out fails the test instead of hanging it.
  std::string command =
      "DBUS_SESSION_BUS_ADDRESS='" + bus_address + "' timeout -k 5 120 '" + self +
      "' --scenario=" + scenario +
      " --hidden -platform offscreen --webEngineArgs --remote-debugging-port=1 2>" + stderr_path;
  ChildResult result;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return result;
  char buffer[4096];
  std::string out;
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  std::ifstream err(stderr_path);
  result.error_output.assign(std::istreambuf_iterator<char>(err), {});
  unlink(stderr_path);
  return result;
}

constexpr const char* kNoTray = "unix:path=/nonexistent/bus";
const std::string kArgs = " --hidden -platform offscreen --webEngineArgs --remote-debugging-port=1";
// The toolkit sees none of the user's arguments, only the engine's language
// and its quiet switch.
const std::string kToolkitArgs = "toolkit-args=--webEngineArgs --lang=zh-CN --log-level=3";

TEST(RunLoop, RefusedCloseOfTheLastWindowKeepsTheAppUntilAnExitWithCode) {
  testing::SessionBus bus;
  testing::TrayHost host(bus);
  ASSERT_TRUE(bus.ok() && host.ok());
  auto child = run_child("refuse-then-exit", bus.address());
  std::vector<std::string> expected = {
      "built",
      "args=--scenario=refuse-then-exit" + kArgs,
      kToolkitArgs,
      "ready",
      "exit-requested none",
      "still-running tray=yes",
      "exit-requested 7",
      "exit",
      "post-after-exit failed",
  };
  EXPECT_EQ(child.lines, expected) << child.error_output;
  EXPECT_EQ(child.exit_code, 7) << child.error_output;
}

// Without a system tray the close's exit request says so (a shell kept alive
// would have no way back), and the shell says it on standard error.
TEST(RunLoop, AcceptedCloseOfTheLastWindowEndsWithZero) {
  auto child = run_child("accept", kNoTray);
  std::vector<std::string> expected = {
      "built",
      "args=--scenario=accept" + kArgs,
      kToolkitArgs,
      "ready",
      "exit-requested none no-tray",
      "exit",
      "post-after-exit failed",
  };
  EXPECT_EQ(child.lines, expected) << child.error_output;
  EXPECT_EQ(child.exit_code, 0) << child.error_output;
  EXPECT_NE(child.error_output.find("桌面没有系统托盘"), std::string::npos) << child.error_output;
}

// The process ends inside the quit, before it returns to whoever sent it,
// and the windows are not closed one by one first.
TEST(RunLoop, SystemQuitTakesTheExitPathAndEndsTheProcessAtOnce) {
  auto child = run_child("system-quit", kNoTray);
  std::vector<std::string> expected = {
      "built",      "args=--scenario=system-quit" + kArgs,
      kToolkitArgs, "ready",
      "quit",       "exit-requested 0",
      "exit",       "post-after-exit failed",
  };
  EXPECT_EQ(child.lines, expected) << child.error_output;
  EXPECT_EQ(child.exit_code, 0) << child.error_output;
}

TEST(RunLoop, SystemQuitWithoutAnExitRequestKeepsTheApp) {
  testing::SessionBus bus;
  testing::TrayHost host(bus);
  ASSERT_TRUE(bus.ok() && host.ok());
  auto child = run_child("system-quit-kept", bus.address());
  std::vector<std::string> expected = {
      "built",
      "args=--scenario=system-quit-kept" + kArgs,
      kToolkitArgs,
      "ready",
      "quit",
      "after-quit tray=yes",
      "exit-requested 4",
      "exit",
      "post-after-exit failed",
  };
  EXPECT_EQ(child.lines, expected) << child.error_output;
  EXPECT_EQ(child.exit_code, 4) << child.error_output;
}

TEST(RunLoop, SetupErrorIsFatal) {
  auto child = run_child("setup-fails", kNoTray);
  EXPECT_EQ(child.lines, std::vector<std::string>{"built"});
  EXPECT_NE(child.error_output.find("启动设置失败：boom\n"), std::string::npos)
      << child.error_output;
  EXPECT_EQ(child.exit_code, 1);
}

}  // namespace
}  // namespace tarnwick::qt_test
