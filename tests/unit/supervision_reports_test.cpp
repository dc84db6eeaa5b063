// What the process part reports of a server's history, against a recording
// reporter, with the stand-in server and fast timing: the display's whole
// view of supervision, with no window involved.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/supervisor.h"
#include "support/capture_stderr.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::supervisor {
namespace {

using namespace std::chrono_literals;
using Kind = rig::Recorder::Kind;

// A report as the table writes it: the kind, the phase, the status, then
// what else the view holds. An announcement's view is the state when the
// main thread shows it, which may already hold the next line's news or the
// monitor's Running: only what was announced is written.
std::string describe(const rig::Recorder::Event& e) {
  // Both tables are indexed by the enum's numeric value, so their order has to match the
  // declarations of Phase and Failure. A value added in the middle there would shift the names
  // here.
  static constexpr const char* kPhases[] = {"Starting", "Running", "Stopped", "Failed"};
  static constexpr const char* kFailures[] = {"MissingExecutable", "NotExecutable",  "SpawnRefused",
                                              "PortInUse",         "PrivilegedPort", "Exited",
                                              "Timeout",           "LogUnavailable"};
  std::string out = rig::kind_name(e.kind);
  if (e.kind != Kind::Announced)
    out += std::string(" ") + kPhases[static_cast<int>(e.view.phase)] + " " + e.view.status;
  if (e.view.failure)
    out += std::string(" failure=") + kFailures[static_cast<int>(*e.view.failure)];
  // The address and the links are written as bare words, so the expected lines do not depend on
  // their values, such as the port the server got.
  if (e.view.addr) out += " addr";
  if (e.view.bootstrap_url) out += " bootstrap";
  if (e.view.login_url) out += " login";
  // Only a restart has a delay to tell: a crash gives "delay=1000ms", a restart that was asked for
  // "delay=0ms".
  if (e.kind == Kind::Restarting) out += " delay=" + std::to_string(e.delay.count()) + "ms";
  return out;
}

// What the test does once the server first runs.
enum class Then { Nothing, KillTheServer, RestartIt };

struct History {
  const char* name;
  std::string script;
  Then then = Then::Nothing;
  // The history is complete once this many reports of this kind came.
  Kind until;
  // Counts from the start of the history: a server that runs, dies and runs again is complete at
  // the second Running, not the first.
  int count = 1;
  std::vector<std::string> reports;
  // Restarts allowed after crashes. With 1, a server that exits at once is started twice: the
  // first exit gives a restarting report, the second a stopped one.
  std::uint32_t max_restarts = 5;
  // How long a server may take to announce its address. The silent server lowers it to 300ms so
  // that its timeout comes quickly.
  std::chrono::milliseconds listen_timeout = 10s;
  bool located = true;  // else no executable was found
};

constexpr const char* kStarting = "正在启动 Tarnwick…";

// Runs each history with its own directory, shell and supervisor, then compares the complete list
// of reports, so an extra report fails the test just as a missing one does.
TEST(SupervisionReports, EachHistoryGivesItsReportsInOrder) {
  // Left open at the bracket: each row adds the exit reason and the closing bracket. The 1s in the
  // text and the 1000ms in the row's delay are the same wait.
  const std::string crash_notice = "tarnwick 异常退出，1s 后自动重启（tarnwick 已退出：";
  // Not every exit leads to a restart. A server that reports a failed bind and then exits goes
  // straight to stopped, as does one that gives no address in time, although both rows leave
  // max_restarts at 5.
  const History histories[] = {
      {.name = "clean start",
       .script = "listen;wait",
       .until = Kind::Running,
       .reports = {std::string("starting Starting ") + kStarting, "announced addr",
                   "running Running 运行中 addr"}},
      {.name = "first start, with a setup link and a login link",
       .script = "say=tarnwick: bootstrap url=http://127.0.0.1:9/setup?t=1;"
                 "say=tarnwick: desktop-login url=http://127.0.0.1:9/login?t=2;listen;wait",
       .until = Kind::Running,
       .reports = {std::string("starting Starting ") + kStarting, "announced addr bootstrap login",
                   "running Running 首次启动：请设置 admin 口令 addr bootstrap login"}},
      {.name = "crash and restart",
       .script = "listen;wait",
       .then = Then::KillTheServer,
       .until = Kind::Running,
       .count = 2,
       .reports = {std::string("starting Starting ") + kStarting, "announced addr",
                   "running Running 运行中 addr",
                   "restarting Starting " + crash_notice + "signal: 9 (SIGKILL)） delay=1000ms",
                   std::string("starting Starting ") + kStarting, "announced addr",
                   "running Running 运行中 addr"}},
      {.name = "crashes until no restart is left",
       .script = "exit=3",
       .until = Kind::Stopped,
       .reports = {std::string("starting Starting ") + kStarting,
                   "restarting Starting " + crash_notice + "exit status: 3） delay=1000ms",
                   std::string("starting Starting ") + kStarting,
                   "stopped Stopped Tarnwick 已停止 failure=Exited"},
       .max_restarts = 1},
      {.name = "restart asked for while running",
       .script = "listen;wait",
       .then = Then::RestartIt,
       .until = Kind::Running,
       .count = 2,
       .reports = {std::string("starting Starting ") + kStarting, "announced addr",
                   "running Running 运行中 addr",
                   // The old server's address is gone with it.
                   "restarting Running 运行中 delay=0ms",
                   std::string("starting Starting ") + kStarting, "announced addr",
                   "running Running 运行中 addr"}},
      {.name = "no address in time",
       .script = "silent",
       .until = Kind::Stopped,
       .reports = {std::string("starting Starting ") + kStarting,
                   "stopped Failed 启动超时 failure=Timeout"},
       .listen_timeout = 300ms},
      {.name = "port taken",
       .script = "bind-failed=addr=127.0.0.1:80 kind=addr-in-use holder_pid=812 holder_comm=nginx;"
                 "exit=1",
       .until = Kind::Stopped,
       .reports = {std::string("starting Starting ") + kStarting, "announced failure=PortInUse",
                   "stopped Failed 端口冲突 failure=PortInUse"}},
      {.name = "privileged port",
       .script = "bind-failed=addr=127.0.0.1:80 kind=permission-denied;exit=1",
       .until = Kind::Stopped,
       .reports = {std::string("starting Starting ") + kStarting,
                   "announced failure=PrivilegedPort",
                   "stopped Failed 端口冲突 failure=PrivilegedPort"}},
      {.name = "no server to start",
       .script = "listen;wait",
       .until = Kind::Stopped,
       .reports = {"stopped Failed 启动失败 failure=MissingExecutable"},
       .located = false},
  };

  ::unsetenv("FAKE_TARNWICK_STATE_DIR");
  for (const auto& h : histories) {
    SCOPED_TRACE(h.name);
    ::setenv("FAKE_TARNWICK_SCRIPT", h.script.c_str(), 1);
    // A fresh data root for each history, so nothing one server leaves there is seen by the next.
    testing::TempDir dir;
    auto shell = testing::FakeShell::create();
    config::AppConfig config;
    config.data_root = dir.path();
    Timing timing;
    // Short, so that the monitor notices an address or an exit well within the 300ms of the
    // timeout row.
    timing.poll_interval = 25ms;
    timing.listen_timeout = h.listen_timeout;
    timing.max_restarts = h.max_restarts;
    // A failed Located takes the place of a path; that row expects a stopped report without a
    // starting one before it.
    const Located exe = h.located ? Located(std::filesystem::path(FAKE_TARNWICK_PATH))
                                  : Located(fail("找不到 tarnwick"));
    auto supervisor =
        Supervisor::create(config, exe, main_thread_of(shell), rig::no_desktop_apply, timing);

    // The predicate is asked at the moment a report comes in, on the thread that delivers it.
    auto recorder = std::make_shared<rig::Recorder>([&] { return shell->is_main_thread(); });
    // Has to come before start, or the first reports would be missed. The supervisor does not keep
    // the recorder alive; the local pointer does.
    supervisor->report_to(recorder);
    // The report that completes a stage, however long the machine takes.
    const auto wait_until = [&](Kind kind, int count) {
      // The 30 seconds are only an upper limit: the wait returns as soon as the count is reached.
      return recorder->wait_for(kind, count, 30s);
    };

    (void)testing::capture_stderr([&] {
      supervisor->start();
      if (h.then != Then::Nothing) {
        // The server must have been reported running before it is killed or restarted, or the
        // reports would come in another order. A fatal assertion here leaves only the lambda, and
        // the comparison below still runs.
        ASSERT_TRUE(wait_until(Kind::Running, 1));
        if (h.then == Then::KillTheServer) {
          // Read under the lock, since the monitor may replace or clear the child meanwhile.
          // Without a child the result is -1.
          const pid_t pid =
              supervisor->locked([](const Inner& in) { return in.child ? in.child->pid() : -1; });
          // Must stay ahead of the kill: with -1, kill would signal every process the user is
          // permitted to signal, and with 0 the test's own process group.
          ASSERT_GT(pid, 0);
          // SIGKILL cannot be caught, so the exit reason is the same each time: "signal: 9
          // (SIGKILL)".
          ASSERT_EQ(::kill(pid, SIGKILL), 0);
        } else {
          supervisor->restart();
        }
      }
      ASSERT_TRUE(wait_until(h.until, h.count));
      // Runs what is still queued for the main thread, so that a stray report after the last
      // expected one shows up in the comparison.
      shell->drain();
    });

    // Announcements in a row count as one, written as the last of them.
    std::vector<std::string> seen;
    // Any kind but Announced would do as the start: it only keeps the first report from being
    // merged with one before it.
    Kind last = Kind::Stopped;
    for (const auto& e : recorder->events()) {
      EXPECT_TRUE(e.on_main_thread) << describe(e);
      // How many announcements come depends on how the server's lines are read. If "announced
      // bootstrap" is followed by "announced addr bootstrap login", the first is taken out and
      // only the second remains.
      if (e.kind == Kind::Announced && last == Kind::Announced && !seen.empty()) seen.pop_back();
      seen.push_back(describe(e));
      last = e.kind;
    }
    EXPECT_EQ(seen, h.reports);
    // Servers whose script ends in wait are still running here and would otherwise outlive their
    // history.
    supervisor->kill_child();
    shell->drain();
  }
  ::unsetenv("FAKE_TARNWICK_SCRIPT");
}

// A supervisor no one shows still supervises: reports to a reporter that is
// gone are dropped.
TEST(SupervisionReports, AReporterThatIsGoneIsNotReportedTo) {
  ::setenv("FAKE_TARNWICK_SCRIPT", "listen;wait", 1);
  testing::TempDir dir;
  auto shell = testing::FakeShell::create();
  config::AppConfig config;
  config.data_root = dir.path();
  Timing timing;
  timing.poll_interval = 25ms;
  auto supervisor = Supervisor::create(config, std::filesystem::path(FAKE_TARNWICK_PATH),
                                       main_thread_of(shell), rig::no_desktop_apply, timing);
  // The predicate is a placeholder, since this recorder is gone before the supervisor starts.
  auto recorder = std::make_shared<rig::Recorder>([] { return true; });
  supervisor->report_to(recorder);
  // Watches the recorder without owning it. Once the local pointer is reset, the recorder survives
  // only if the supervisor took a share of it.
  std::weak_ptr<rig::Recorder> weak = recorder;
  recorder.reset();
  EXPECT_TRUE(weak.expired()) << "the supervisor kept its reporter alive";

  // Started only after the reporter has gone, so even the first report finds no one to take it.
  supervisor->start();
  shell->drain();
  // A child with a real pid shows that the launch went through without a reporter; 0 stands for no
  // child.
  EXPECT_GT(supervisor->locked([](const Inner& in) { return in.child ? in.child->pid() : 0; }), 0);
  supervisor->kill_child();
  shell->drain();
  ::unsetenv("FAKE_TARNWICK_SCRIPT");
}

}  // namespace
}  // namespace tarnwick::supervisor
