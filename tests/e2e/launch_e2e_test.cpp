// The real TarnwickApp and how it is launched and left: options meant for the
// toolkit, a second launch too large to hand over whole, a notice closed
// after a start in the tray, and a desktop without a tray, started at login
// or not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// Arguments are the shell's alone: neither Qt's own options nor the web
// engine's are obeyed, so no debugging port opens onto the logged-in console.
TEST(LaunchE2E, ToolkitAndWebEngineOptionsAreIgnored) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  const int port = free_port();
  AppOptions options;
  options.args = {"-platform", "offscreen", "--webEngineArgs",
                  "--remote-debugging-port=" + std::to_string(port)};
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);

  // The console has loaded, so the web engine runs with whatever it was given
  // (a debugging port opens as the engine starts).
  ASSERT_TRUE(eventually([&] { return !console_requests(app.data_root()).empty(); }))
      << app.stderr_text();
  EXPECT_TRUE(eventually([&] { return visible_windows(display, "Tarnwick").size() == 1; }))
      << "the console is on the X display, not offscreen";
  EXPECT_FALSE(accepts_connections(port)) << "remote debugging is open on port " << port;

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// In the tray (a hidden start without one opens its console).
TEST(LaunchE2E, ASecondLaunchTooLargeToCarryIsStillHandedOver) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  AppOptions options = desktop.options();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();
  ASSERT_TRUE(eventually([&] { return health_requests(root) >= 1; })) << app.stderr_text();
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item);

  const std::string huge(70000, 'x');
  // Reduced to what the running shell acts on: a hidden launch stays hidden...
  auto second = app.run_second({huge, "--hidden"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << describe_wait_status(*second);
  ASSERT_TRUE(desktop.launches_settled(app, *item));
  EXPECT_TRUE(visible_windows(desktop.display, "Tarnwick").empty());
  EXPECT_TRUE(console_requests(root).empty());

  // ...and any other opens the console of the one running shell.
  second = app.run_second({huge});
  ASSERT_TRUE(second);
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << describe_wait_status(*second);
  EXPECT_TRUE(eventually([&] {
    return console_requests(root) == std::vector<std::string>{"GET /"};
  })) << "the running shell never opened its console";
  EXPECT_TRUE(app.running());
  EXPECT_EQ(server_pids(root).size(), 1u) << "a second shell started a server of its own";

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// A start in the tray, close-to-tray off, a switch that fails: the notice is
// the only window, and closing it must not end the shell or its server.
TEST(LaunchE2E, ClosingTheNoticeKeepsShellAndServer) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  const auto options = desktop.hidden_without_login_entry(tmp.path(), /*autostart=*/false,
                                                          /*close_to_tray=*/false);
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();

  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return health_requests(root) >= 1; }));
  const pid_t server = server_pids(root).at(0);

  ASSERT_TRUE(desktop.host.click(*item, "开机自启动"));
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] {
    return (windows = visible_windows(desktop.display, "Tarnwick")).size() == 1;
  })) << "no notice\n"
      << app.stderr_text();
  ASSERT_TRUE(close_window(desktop.display, windows[0]));
  EXPECT_TRUE(eventually([&] { return visible_windows(desktop.display, "Tarnwick").empty(); }));
  // Still watching the server, two probes after the notice went: a shell on
  // its way out stops the server at once.
  const auto probes = health_requests(root);
  EXPECT_TRUE(eventually([&] { return health_requests(root) >= probes + 2; }));
  EXPECT_TRUE(app.running()) << "closing the notice ended the shell";
  EXPECT_TRUE(process_alive(server));
  EXPECT_EQ(server_pids(root).size(), 1u);

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
  EXPECT_TRUE(eventually([&] { return !process_alive(server); }));
}

// No tray host on the desktop (no StatusNotifier host, no XEmbed tray): a
// start at login would leave nothing to reach the shell by, so the console
// opens once the server answers, and standard error says why.
TEST(LaunchE2E, AHiddenStartWithoutATrayShowsTheConsoleOnceTheServerAnswers) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  SessionBus bus;  // a session bus, but no tray host on it
  ASSERT_TRUE(bus.ok());
  TempDir tmp;
  AppOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);
  const auto root = app.data_root();

  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); }))
      << "the console never opened\n"
      << app.stderr_text();
  const auto requests = read_lines(root / "fake-requests.log");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "GET /api/health") << "the console came before the server answered";
  EXPECT_EQ(console_requests(root).front(), "GET /");
  EXPECT_TRUE(eventually([&] { return visible_windows(display, "Tarnwick").size() == 1; }))
      << "the console window is not on the screen";
  EXPECT_NE(app.stderr_text().find("桌面没有系统托盘"), std::string::npos) << app.stderr_text();
  EXPECT_TRUE(app.running());

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// No tray host on the desktop: with close-to-tray on, closing the console
// still ends the shell and its server, as nothing would be left to reach them.
TEST(LaunchE2E, WithoutATrayClosingTheLastWindowEnds) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  AppOptions options;
  options.env["HOME"] = home_with_prefs(tmp.path(), true, /*close_to_tray=*/true).string();
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);
  const auto root = app.data_root();

  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
  std::vector<std::string> windows;
  ASSERT_TRUE(
      eventually([&] { return (windows = visible_windows(display, "Tarnwick")).size() == 1; }));
  const pid_t server = server_pids(root).at(0);
  EXPECT_NE(app.stderr_text().find("桌面没有系统托盘"), std::string::npos) << app.stderr_text();

  ASSERT_TRUE(close_window(display, windows[0]));
  auto ended = app.wait_exit();
  ASSERT_TRUE(ended) << "shell and server kept running without any way to reach them";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_wait_status(*ended);
  EXPECT_TRUE(eventually([&] { return !process_alive(server); }));
}

}  // namespace
}  // namespace tarnwick::testing
