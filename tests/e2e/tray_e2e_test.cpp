// The real TarnwickApp seen through its windows and its tray, the tray read
// and clicked the way a desktop's tray host does it (StatusNotifierItem and
// dbusmenu on a private session bus).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/desktop_session.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using Desktop = DesktopSession;

// The address the server announced, as the shell copied it to the log.
std::string announced_addr(const std::filesystem::path& data_root) {
  const auto addrs = announced_addrs(data_root);
  return addrs.empty() ? std::string() : addrs.front();
}

// Orphans of the shell become this process's children while it lives. A
// server the shell left behind (to die only of its parent-death signal) then
// shows up here, one the shell stopped and reaped itself does not.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  // Declare it after the display and before the shell: it then reaps the
  // shell's ended orphans (web engine helpers) and nothing still running.
  ~Subreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

  // Call once the shell has ended: whether the shell reaped `server` itself.
  bool reaped_by_shell(pid_t server) {
    bool reaped = true;
    eventually([&] {
      int status = 0;
      pid_t r = ::waitpid(server, &status, WNOHANG);
      if (r == server) reaped = false;  // it was ours to reap: left behind
      return r != 0;                    // 0: adopted and still running
    });
    return reaped && !process_alive(server);
  }
};

TEST(TrayE2E, FirstStartShowsSplashThenConsoleAndTheTrayFollowsUntilQuit) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  auto options = desktop.options();
  // The server waits to listen until the splash has been read.
  options.server_script =
      "hold=listen;listen;say=tarnwick: bootstrap url=http://{addr}/setup?t=first;wait";
  Subreaper subreaper;
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();

  // Starting: the splash, and the tray saying so.
  ASSERT_TRUE(eventually([&] { return visible_windows(desktop.display, "Tarnwick").size() == 1; }))
      << app.stderr_text();
  std::optional<std::string> status;
  EXPECT_TRUE(eventually([&] {
    return (status = desktop.splash_text("status")) && *status == "\"正在启动 Tarnwick…\"";
  })) << (status ? *status : "no splash page");
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << "the tray icon never registered with the tray host\n" << app.stderr_text();
  auto starting = desktop.menu_when(*item, [](auto& m) { return !m.empty(); });
  ASSERT_FALSE(starting.empty());
  EXPECT_EQ(starting[0].label, "状态：启动中…");
  EXPECT_EQ(desktop.host.tooltip(*item), "Tarnwick · 启动中…");
  EXPECT_TRUE(announced_addr(root).empty());
  StandIn{root}.release("listen");

  // Running: the console on the first-start link, in place of the splash.
  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
  EXPECT_EQ(console_requests(root).front(), "GET /setup?t=first");
  EXPECT_TRUE(eventually([&] {
    return visible_windows(desktop.display, "Tarnwick").size() == 1 &&
           !page_eval(desktop.port, "index.html", "1");
  })) << "the console alone remains, the splash is gone";
  EXPECT_EQ(page_eval(desktop.port, "/setup?t=first", "document.title"), "\"Tarnwick 控制台\"");

  const std::string addr = announced_addr(root);
  ASSERT_FALSE(addr.empty());
  const std::string running = "状态：运行中 · " + addr;
  auto menu =
      desktop.menu_when(*item, [&](auto& m) { return !m.empty() && m[0].label == running; });
  struct Expected {
    const char* type;
    const char* label;
    bool enabled;
    const char* toggle;
    int state;
  };
  const Expected expected[] = {
      {"standard", running.c_str(), false, "", -1},
      {"separator", "", true, "", -1},
      {"standard", "打开控制台", true, "", -1},
      {"standard", "以管理员自动登录", true, "", -1},
      {"standard", "重启 Tarnwick", true, "", -1},
      {"separator", "", true, "", -1},
      {"standard", "开机自启动", true, "checkmark", 1},
      {"standard", "关闭窗口时最小化到托盘", true, "checkmark", 1},
      {"separator", "", true, "", -1},
      {"standard", "退出", true, "", -1},
  };
  ASSERT_EQ(menu.size(), std::size(expected));
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(menu[i].depth, 0);
    EXPECT_EQ(menu[i].type, expected[i].type);
    if (menu[i].type == "separator") continue;
    EXPECT_EQ(menu[i].label, expected[i].label);
    EXPECT_EQ(menu[i].enabled, expected[i].enabled);
    EXPECT_EQ(menu[i].toggle_type, expected[i].toggle);
    EXPECT_EQ(menu[i].toggle_state, expected[i].state);
  }
  EXPECT_EQ(desktop.host.tooltip(*item), "Tarnwick · 运行中 · " + addr);
  auto props = desktop.host.properties(*item);
  ASSERT_TRUE(props);
  // Every size a panel asks for, up to twice the small ones for a 2x panel.
  for (const char* size :
       {"16x16:1024", "22x22:1936", "24x24:2304", "32x32:4096", "48x48:9216", "64x64:16384"}) {
    EXPECT_NE(("," + (*props)["IconPixmap"] + ",").find(std::string(",") + size + ","),
              std::string::npos)
        << size << " missing from the tray's images: " << (*props)["IconPixmap"];
  }

  // A primary click on the icon pops the menu up; Escape closes it again.
  const auto before = all_visible_windows(desktop.display);
  ASSERT_TRUE(desktop.host.activate(*item));
  std::set<std::string> now;
  EXPECT_TRUE(eventually([&] {
    return (now = all_visible_windows(desktop.display)).size() == before.size() + 1;
  })) << "no menu appeared";
  EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));
  xdotool(desktop.display, "key Escape");
  EXPECT_TRUE(eventually([&] { return all_visible_windows(desktop.display) == before; }));

  // Quit from the tray: no server is left and the shell ends with status 0.
  const auto pids = server_pids(root);
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(desktop.host.click(*item, "退出"));
  auto ended = app.wait_exit();
  ASSERT_TRUE(ended) << "the shell did not end after 退出";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_wait_status(*ended);
  EXPECT_TRUE(subreaper.reaped_by_shell(pids[0]))
      << "the shell left server " << pids[0] << " behind";
  EXPECT_EQ(server_pids(root).size(), 1u) << "nothing was restarted on the way out";
}

TEST(TrayE2E, HiddenStartAndSecondLaunchesThenClosingToTheTray) {
  // Staying in the tray needs a tray to stay in.
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  const XDisplay& display = desktop.display;
  TempDir tmp;
  AppOptions options = desktop.options();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
  AppRun app(display, tmp.path() / "work", options);
  const auto root = app.data_root();
  auto health = [&] { return health_requests(root); };
  ASSERT_TRUE(eventually([&] { return health() >= 3; })) << "the server never ran\n"
                                                         << app.stderr_text();
  EXPECT_TRUE(visible_windows(display, "Tarnwick").empty());

  // A launch at login while running changes nothing.
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item);
  auto second = app.run_second({"--hidden"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << describe_wait_status(*second);
  ASSERT_TRUE(desktop.launches_settled(app, *item));
  EXPECT_TRUE(visible_windows(display, "Tarnwick").empty());
  EXPECT_TRUE(console_requests(root).empty());

  // Anything else, even a look-alike of the switch, opens the console.
  second = app.run_second({"--hidden=yes"});
  ASSERT_TRUE(second);
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << describe_wait_status(*second);
  EXPECT_TRUE(eventually([&] {
    return console_requests(root) == std::vector<std::string>{"GET /"};
  })) << "the server never saw the console load";
  std::vector<std::string> windows;
  ASSERT_TRUE(
      eventually([&] { return (windows = visible_windows(display, "Tarnwick")).size() == 1; }));

  // Set in the page: a reload would take it away.
  const Page console{desktop.port, "127.0.0.1"};
  ASSERT_TRUE(console.eval("window.loadedOnce = 'yes'"));
  second = app.run_second({"--hidden"});
  ASSERT_TRUE(second);
  ASSERT_TRUE(desktop.launches_settled(app, *item));
  EXPECT_EQ(visible_windows(display, "Tarnwick"), windows);
  EXPECT_EQ(console.eval("window.loadedOnce"), json_text("yes")) << "the page was loaded again";
  EXPECT_EQ(console_requests(root).size(), 1u) << "a hidden launch reloaded the console: "
                                               << ::testing::PrintToString(console_requests(root));
  EXPECT_EQ(server_pids(root).size(), 1u) << "only the first instance started a server";

  // Closing the last window with close-to-tray on: shell and server stay.
  const pid_t server = server_pids(root).at(0);
  ASSERT_TRUE(close_window(display, windows[0]));
  EXPECT_TRUE(eventually([&] { return visible_windows(display, "Tarnwick").empty(); }));
  // Still watching the server, two probes after the window went: a shell on
  // its way out stops the server at once.
  const auto probes = health();
  EXPECT_TRUE(eventually([&] { return health() >= probes + 2; }))
      << "the server is no longer watched";
  EXPECT_TRUE(app.running()) << "the shell ended although it should stay in the tray";
  EXPECT_TRUE(process_alive(server));

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
  EXPECT_TRUE(eventually([&] { return !process_alive(server); }));
}

TEST(TrayE2E, ClosingTheLastWindowWithCloseToTrayOffEndsShellAndServer) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  AppOptions options;
  options.env["HOME"] = home_with_prefs(tmp.path(), true, false).string();
  options.server_script = "listen;wait";
  Subreaper subreaper;
  AppRun app(display, tmp.path() / "work", options);
  const auto root = app.data_root();

  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
  std::vector<std::string> windows;
  ASSERT_TRUE(
      eventually([&] { return (windows = visible_windows(display, "Tarnwick")).size() == 1; }));
  const auto pids = server_pids(root);
  ASSERT_EQ(pids.size(), 1u);

  ASSERT_TRUE(close_window(display, windows[0]));
  auto ended = app.wait_exit();
  ASSERT_TRUE(ended) << "the shell kept running without a window";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_wait_status(*ended);
  EXPECT_TRUE(subreaper.reaped_by_shell(pids[0]))
      << "the shell left server " << pids[0] << " behind";
}

TEST(TrayE2E, RefusedLaunchAtLoginPutsTheMarkBackAndExplains) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  const auto options = desktop.hidden_without_login_entry(tmp.path(), /*autostart=*/false,
                                                          /*close_to_tray=*/true);
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();

  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();
  auto menu =
      desktop.menu_when(*item, [](auto& m) { return find_entry(m, "开机自启动").has_value(); });
  auto entry = find_entry(menu, "开机自启动");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->toggle_state, 0) << "the saved switch is off";

  ASSERT_TRUE(desktop.host.click(*item, "开机自启动"));

  // The notice: the only window, headline and reason on the status page.
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] {
    return (windows = visible_windows(desktop.display, "Tarnwick")).size() == 1;
  })) << app.stderr_text();
  std::optional<std::string> status;
  ASSERT_TRUE(eventually([&] {
    return (status = desktop.splash_text("status")) && *status == "\"开机自启动未生效\"";
  })) << (status ? *status : "no notice page");
  auto hint = desktop.splash_text("hint");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->rfind("\"无法调整开机自启动：", 0), 0u) << *hint;
  auto report = nlohmann::json::parse(read_file(root / "desktop.status.json"), nullptr, false);
  ASSERT_TRUE(report.is_object() && report["error"].is_string())
      << read_file(root / "desktop.status.json");
  EXPECT_EQ(*hint, json_text(report["error"].get<std::string>()))
      << "the hint is the reason the apply gave";
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["applied"]["autostart"], false);

  menu = desktop.menu_when(*item, [](auto& m) { return find_entry(m, "开机自启动").has_value(); });
  entry = find_entry(menu, "开机自启动");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->toggle_state, 0) << "the mark shows a switch that did not take effect";
  EXPECT_EQ(read_file(root / "desktop.toml").find("autostart = true"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(options.env.at("HOME") + "/.config/autostart"));

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// The server runs but has announced no login link: 以管理员自动登录 explains
// that on the splash without offering 重试, and the running server stays.
TEST(TrayE2E, AnAdministratorLoginBeforeItsLinkExplainsWithoutRetry) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  auto options = desktop.options();
  options.server_script = "listen;wait";
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();
  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();

  ASSERT_TRUE(desktop.host.click(*item, "以管理员自动登录"));
  std::optional<std::string> detail;
  ASSERT_TRUE(eventually([&] {
    return (detail = desktop.splash_text("detail")) &&
           *detail == json_text("桌面自动登录尚未就绪（未收到 desktop-login 事件）");
  })) << (detail ? *detail : "no splash page");
  EXPECT_EQ(desktop.splash_text("status"), json_text("启动失败"));
  EXPECT_EQ(desktop.splash().eval("getComputedStyle(document.getElementById('retry')).display"),
            "\"none\"")
      << "重试 would restart a server that runs";
  const auto pids = server_pids(root);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_alive(pids[0]));

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

}  // namespace
}  // namespace tarnwick::testing
