// The real TarnwickApp through restarts, exits and a broken log: what the user
// sees of the supervision (windows, tray, the pages the webview loaded) and
// which servers run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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

constexpr char kDataDir[] = ".local/share/dev.tarnwick.desktop";

int alive_count(const std::vector<pid_t>& pids) {
  int n = 0;
  for (pid_t pid : pids) n += process_alive(pid);
  return n;
}

using Desktop = DesktopSession;

// --------------------------------------------------------------- restarts

enum class Restart { Tray, ServerRequest, Crash };

// Started at login with the console opened by the user, each kind of restart
// with close-to-tray off and on: the shell lives on, one server runs, and the
// console is back, on the new server.
void restart_keeps_a_hidden_shell_and_its_console(Restart kind) {
  for (const bool close_to_tray : {false, true}) {
    SCOPED_TRACE(close_to_tray ? "close to tray on" : "close to tray off");
    Desktop desktop;
    ASSERT_TRUE(desktop.ok());
    TempDir tmp;
    // The first server offers a login link; once the console has loaded it,
    // it asks for a restart or crashes. Later servers just serve.
    std::string script = "listen;first=1;say=tarnwick: desktop-login url=http://{addr}/login?t=1;";
    if (kind == Restart::Tray) script += "wait";
    if (kind == Restart::ServerRequest)
      script += "await=/login;say=tarnwick: restart-requested;wait";
    if (kind == Restart::Crash) script += "await=/login;hold=crash;exit=3";
    auto options =
        desktop.options(home_with_prefs(tmp.path(), /*autostart=*/false, close_to_tray), script);
    options.args = {"--hidden"};
    AppRun app(desktop.display, tmp.path() / "work", options);
    const auto root = app.data_root();

    auto item = desktop.host.wait_item();
    ASSERT_TRUE(item) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return health_requests(root) >= 1; })) << app.stderr_text();
    EXPECT_TRUE(visible_windows(desktop.display, "Tarnwick").empty()) << "started hidden";

    // The user opens the console (a second launch, as from the Finder).
    ASSERT_TRUE(app.run_second({}));
    ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
    EXPECT_EQ(console_requests(root).front(), "GET /login?t=1");
    ASSERT_TRUE(
        eventually([&] { return visible_windows(desktop.display, "Tarnwick").size() == 1; }));

    if (kind == Restart::Tray) {
      ASSERT_TRUE(desktop.host.click(*item, "重启 Tarnwick"));
    }
    if (kind == Restart::Crash) StandIn{root}.release("crash");

    ASSERT_TRUE(eventually([&] { return announced_addrs(root).size() == 2; }))
        << "no second server\n"
        << app.stderr_text();
    const std::string second = announced_addrs(root).back();
    EXPECT_TRUE(eventually([&] { return desktop.console_on(second); }))
        << "the console did not come back on the new server\n"
        << app.stderr_text();
    EXPECT_EQ(visible_windows(desktop.display, "Tarnwick").size(), 1u);
    EXPECT_TRUE(app.running()) << "the shell ended with the restart";
    const auto pids = server_pids(root);
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_TRUE(eventually([&] { return alive_count(pids) == 1; })) << "one server runs";
    EXPECT_TRUE(process_alive(pids.back()));

    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.wait_exit());
  }
}

TEST(SupervisionE2E, TrayRestartKeepsAHiddenShellAndItsConsole) {
  restart_keeps_a_hidden_shell_and_its_console(Restart::Tray);
}

TEST(SupervisionE2E, ServerRequestedRestartKeepsAHiddenShellAndItsConsole) {
  restart_keeps_a_hidden_shell_and_its_console(Restart::ServerRequest);
}

TEST(SupervisionE2E, AutomaticRestartKeepsAHiddenShellAndItsConsole) {
  restart_keeps_a_hidden_shell_and_its_console(Restart::Crash);
}

// --------------------------------------------------------------- exits

// What the shell reported while the restart delay lasted is read afterwards:
// its line on standard error, and the tray's tooltip as the tray host followed
// it. The stand-in's marks say when the delay began and ended.
TEST(SupervisionE2E, DuringTheRestartDelayTheShellSaysItIsStarting) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  // Three crashes in a row; the third is followed by a 4 s delay.
  auto options = desktop.options(home_with_prefs(tmp.path(), /*autostart=*/false, true),
                                 "mark=start;listen;first=3;sleep=300;mark=exit;exit=3");
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();
  const StandIn stand_in{root};
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();

  // The fourth server runs: the console, on it.
  ASSERT_TRUE(eventually([&] { return announced_addrs(root).size() == 4; })) << app.stderr_text();
  const std::string fourth = announced_addrs(root).back();
  EXPECT_TRUE(eventually([&] { return desktop.console_on(fourth); })) << app.stderr_text();
  const std::string running = "Tarnwick · 运行中 · " + fourth;
  EXPECT_TRUE(eventually([&] { return desktop.host.tooltip(*item) == running; }));

  const auto exits = stand_in.marks("exit");
  const auto starts = stand_in.marks("start");
  ASSERT_EQ(exits.size(), 3u);
  ASSERT_EQ(starts.size(), 4u) << "nothing else started during the delay";
  EXPECT_EQ(server_pids(root).size(), 4u);
  const auto ended = exits[2], restarted = starts[3];
  EXPECT_GE(restarted - ended, 4s) << "restarted before the delay was over";
  EXPECT_LT(restarted - ended, 8s) << "the third delay of the back-off is 4 s";
  EXPECT_NE(app.stderr_text().find(
                "tarnwick 异常退出，4s 后自动重启（tarnwick 已退出：exit status: 3）\n"),
            std::string::npos)
      << app.stderr_text();

  // Between the third server running and the fourth, the tray said 启动中
  // and nothing else, the first time well before the fourth start: while the
  // delay lasted.
  const std::string third = "Tarnwick · 运行中 · " + announced_addrs(root)[2];
  const std::string starting = "Tarnwick · 启动中…";
  const auto shown = desktop.host.tooltips();
  std::string history;
  for (const auto& s : shown)
    history += std::to_string((s.at - ended) / 1ms) + " ms: " + s.title + "\n";
  auto at =
      std::find_if(shown.rbegin(), shown.rend(), [&](const auto& s) { return s.title == third; });
  ASSERT_NE(at, shown.rend()) << history;
  std::vector<std::string> between;
  std::optional<std::chrono::steady_clock::time_point> first_starting;
  for (auto it = at.base(); it != shown.end() && it->title != running; ++it) {
    between.push_back(it->title);
    if (it->title == starting && !first_starting) first_starting = it->at;
  }
  EXPECT_FALSE(between.empty()) << history;
  EXPECT_TRUE(std::all_of(between.begin(), between.end(), [&](const std::string& t) {
    return t == starting;
  })) << history;
  ASSERT_TRUE(first_starting) << history;
  EXPECT_LT(*first_starting, restarted) << "the tray said 启动中 only once the fourth started\n"
                                        << history;

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

TEST(SupervisionE2E, AStoppedServersConsoleAndLoginLinkAreNotUsedAgain) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  // Runs, hands out a login link, and once it was used fails for good.
  auto options = desktop.options(
      home_with_prefs(tmp.path(), /*autostart=*/false, true),
      "listen;say=tarnwick: desktop-login url=http://{addr}/login?t=once;await=/login;"
      "bind-failed=addr=127.0.0.1:1 kind=addr-in-use;exit=1");
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();

  std::optional<std::string> status;
  ASSERT_TRUE(eventually([&] {
    return (status = desktop.splash_text("status")) == "\"端口冲突\"";
  })) << (status ? *status : "no splash page")
      << "\n"
      << app.stderr_text();
  EXPECT_EQ(console_requests(root), std::vector<std::string>{"GET /login?t=once"});
  ASSERT_TRUE(eventually([&] { return visible_windows(desktop.display, "Tarnwick").size() == 1; }));

  // "打开控制台": the explanation stays; no console on the dead address.
  ASSERT_TRUE(desktop.host.click(*item, "打开控制台"));
  ASSERT_TRUE(desktop.settled(*item));
  EXPECT_EQ(desktop.splash_text("status"), "\"端口冲突\"");
  EXPECT_NE(desktop.splash_text("detail").value_or("").find("无法监听 127.0.0.1:1"),
            std::string::npos);
  EXPECT_EQ(visible_windows(desktop.display, "Tarnwick").size(), 1u);

  // "以管理员自动登录": the used one-time link is not loaded again.
  ASSERT_TRUE(desktop.host.click(*item, "以管理员自动登录"));
  EXPECT_TRUE(eventually([&] {
    return desktop.splash_text("detail") == "\"桌面自动登录尚未就绪（未收到 desktop-login 事件）\"";
  }));
  ASSERT_TRUE(desktop.settled(*item));
  EXPECT_EQ(console_requests(root), std::vector<std::string>{"GET /login?t=once"});
  EXPECT_EQ(visible_windows(desktop.display, "Tarnwick").size(), 1u);
  EXPECT_EQ(server_pids(root).size(), 1u) << "no restart after a port conflict";

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// Runs the real 20 s listening time-out and waits past it: past the first
// passes of the monitor (every 800 ms) after 20 s from the server's start.
TEST(SupervisionE2E, AServerThatAnsweredOutlivesTheListeningTimeOut) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  // A later bare "listening" takes the address away again.
  auto options = desktop.options(home_with_prefs(tmp.path(), /*autostart=*/false, true),
                                 "mark=start;listen;hold=bare;say=tarnwick: listening;wait");
  AppRun app(desktop.display, tmp.path() / "work", options);
  const auto root = app.data_root();
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return !console_requests(root).empty(); })) << app.stderr_text();
  // Once the console has loaded, the bare line.
  const StandIn stand_in{root};
  stand_in.release("bare");
  EXPECT_TRUE(eventually([&] { return desktop.host.tooltip(*item) == "Tarnwick · 运行中"; }))
      << "the bare listening line cleared the address";

  ASSERT_EQ(stand_in.marks("start").size(), 1u);
  wait_past(stand_in.marks("start")[0] + 20s + 3 * 800ms);
  ASSERT_TRUE(desktop.settled(*item));
  const auto pids = server_pids(root);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_alive(pids[0])) << "a healthy server was stopped";
  EXPECT_EQ(desktop.host.tooltip(*item), "Tarnwick · 运行中");
  EXPECT_FALSE(desktop.splash_text("status")) << "no splash came back to explain a time-out";

  app.send_signal(SIGTERM);
  ASSERT_TRUE(app.wait_exit());
}

// --------------------------------------------------------------- the log

TEST(SupervisionE2E, AFifoWhereTheLogBelongsIsExplainedWithoutFreezingTheShell) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempDir tmp;
  const auto home = home_with_prefs(tmp.path(), /*autostart=*/false, true);
  const auto log = home / kDataDir / "tarnwick.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  AppRun app(desktop.display, tmp.path() / "work", desktop.options(home, "listen;wait"));
  const auto root = app.data_root();
  auto item = desktop.host.wait_item();
  ASSERT_TRUE(item) << app.stderr_text();

  std::optional<std::string> detail;
  ASSERT_TRUE(eventually([&] {
    detail = desktop.splash_text("detail");
    return detail && detail->starts_with("\"打开日志 " + log.string() + " 失败：");
  })) << (detail ? *detail : "no splash page")
      << "\n"
      << app.stderr_text();
  EXPECT_EQ(desktop.splash_text("status"), "\"启动失败\"");
  // The hint names the file in the way and what to do about it; the system
  // refused nothing.
  EXPECT_EQ(desktop.splash_text("hint"),
            json_text("无法写入数据目录中的服务日志 tarnwick.log，服务没有启动。它必须是普通文件："
                      "若那里是文件夹、管道或设备，请删除或移走它；若是权限不足或磁盘已满，请先解决"
                      "。然后点「重试」。详情见下方。"));
  EXPECT_EQ(desktop.tray_label(*item), "状态：异常");
  EXPECT_TRUE(server_pids(root).empty());

  // The shell still answers: quitting from the tray ends it at once.
  ASSERT_TRUE(desktop.host.click(*item, "退出"));
  auto ended = app.wait_exit();
  ASSERT_TRUE(ended) << "the shell did not answer";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe_wait_status(*ended);
}

}  // namespace
}  // namespace tarnwick::testing
