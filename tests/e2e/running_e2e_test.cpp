// The real TarnwickApp with a healthy stand-in server: which address the
// console's webview really loads, and a start at login in the tray that
// opens nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunningE2E, ConsoleLoadsTheBestAnnouncedAddress) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  struct Case {
    const char* name;
    std::string script;
    std::string first_request;
  };
  const std::string setup = "say=tarnwick: bootstrap url=http://{addr}/setup?t=e2e-setup";
  const std::string login = "say=tarnwick: desktop-login url=http://{addr}/login?t=e2e-login";
  const Case cases[] = {
      {"setup link", "listen;" + setup + ";" + login + ";wait", "GET /setup?t=e2e-setup"},
      {"login link", "listen;" + login + ";wait", "GET /login?t=e2e-login"},
      {"plain console", "listen;wait", "GET /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    AppOptions options;
    options.server_script = c.script;
    AppRun app(display, tmp.path() / "work", options);

    ASSERT_TRUE(eventually([&] { return !console_requests(app.data_root()).empty(); }))
        << "no page request reached the server\n"
        << app.stderr_text();
    EXPECT_GE(health_requests(app.data_root()), 1)
        << "the console opens only after a healthy probe";
    EXPECT_EQ(console_requests(app.data_root()).front(), c.first_request);
    EXPECT_TRUE(eventually([&] { return visible_windows(display, "Tarnwick").size() == 1; }))
        << "exactly the console window remains once the splash gave way";

    const auto pids = read_lines(app.data_root() / "fake-pids.log");
    EXPECT_EQ(pids.size(), 1u);
    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit());
    for (const auto& pid : pids) {
      EXPECT_TRUE(eventually([&] { return !process_alive(std::stoi(pid)); })) << pid;
    }
  }
}

// In the tray: the console waits until the user asks for it there.
TEST(RunningE2E, HiddenStartOpensNoWindowOnceTheServerIsHealthy) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.ok());
  const XDisplay& display = desktop.display;
  TempDir tmp;
  AppOptions options = desktop.options();
  options.args = {"--hidden"};
  options.server_script = "listen;say=tarnwick: desktop-login url=http://{addr}/login?t=x;wait";
  AppRun app(display, tmp.path() / "work", options);
  const auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();

  // Several healthy probes: the server has long counted as running.
  ASSERT_TRUE(eventually([&] { return health_requests(app.data_root()) >= 4; }))
      << app.stderr_text();
  // The console would have been asked for at the first: the shell has settled since.
  ASSERT_TRUE(desktop.settled(*item));
  EXPECT_TRUE(visible_windows(display, "Tarnwick").empty());
  // Every window of the shell is titled exactly so; Qt's own helper windows are not.
  EXPECT_EQ(xdotool(display, "search --name '^Tarnwick$'"), "")
      << "no window at all, visible or not";
  EXPECT_TRUE(console_requests(app.data_root()).empty()) << "nothing loaded the console";
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace tarnwick::testing
