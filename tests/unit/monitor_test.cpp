#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "supervisor/process/child_watch.h"
#include "supervisor/process/explain.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/launch.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"
#include "support/capture_stderr.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::supervisor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::FakeShell;
using testing::patience;
using testing::read_file;
using testing::wait_past;

// The same logic on a faster clock.
Timing fast_timing() {
  Timing t;
  t.poll_interval = 25ms;
  t.listen_timeout = 1000ms;
  t.restart_base_delay = 100ms;
  return t;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Monitor : public ::testing::Test {
 protected:
  void make(Timing timing, bool hidden = false) {
    config::AppConfig config;
    config.data_root = dir.path();
    config.start_hidden = hidden;
    auto item = shell->make_item("status", "状态：启动中…", false);
    auto shown = rig::wire(app, config, std::filesystem::path(FAKE_TARNWICK_PATH), *item,
                           rig::no_desktop_apply, timing);
    supervisor = shown.supervisor;
    windows = shown.windows;
  }
  void start(const char* script) {
    ::setenv("FAKE_TARNWICK_SCRIPT", script, 1);
    shell->run_sync([&] { start_now(supervisor); });
  }
  void TearDown() override {
    if (supervisor) supervisor->kill_child();
    shell->drain();
  }

  template <class Pred>
  bool wait_for(Pred pred, Clock::duration timeout = patience()) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (supervisor->locked([&](Inner& in) { return pred(in); })) return true;
      std::this_thread::sleep_for(2ms);
    }
    return supervisor->locked([&](Inner& in) { return pred(in); });
  }

  // Running is set before the console is posted, so one drain may come too early.
  bool console_opens(Clock::duration timeout = patience()) {
    const auto until = Clock::now() + timeout;
    do {
      shell->drain();
      if (shell->window("main")) return true;
      std::this_thread::sleep_for(2ms);
    } while (Clock::now() < until);
    return false;
  }

  // Drains the main queue until `pred` holds there: for what a worker
  // thread posts after the state a test waited for.
  template <class Pred>
  bool settles(Pred pred, Clock::duration timeout = patience()) {
    const auto until = Clock::now() + timeout;
    do {
      shell->drain();
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    } while (Clock::now() < until);
    return false;
  }

  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    std::ifstream in(dir.path() / "fake-pids.log");
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }
  static int alive(const std::vector<pid_t>& pids) {
    int n = 0;
    for (pid_t pid : pids) n += ::kill(pid, 0) == 0;
    return n;
  }
  int health_requests() const {
    std::ifstream in(dir.path() / "fake-requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "GET /api/health";
    return n;
  }
  std::string log_path() const { return (dir.path() / "tarnwick.log").string(); }

  // How often the status item came to read Running. A refresh that runs
  // between the monitor's Running and the main thread's report of it shows
  // the same text once more: a repeat, not another report.
  static int running_reports(const std::vector<std::string>& texts) {
    int reports = 0;
    bool running = false;
    for (const auto& text : texts) {
      const bool now = text.starts_with("状态：运行中");
      reports += now && !running;
      running = now;
    }
    return reports;
  }

  // Follows the spawns of a crashing server until exit handling gives up;
  // returns the gaps between consecutive spawns.
  std::vector<Clock::duration> follow_spawns(Clock::duration timeout) {
    std::map<std::uint64_t, Clock::time_point> spawned;
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      const bool stopped = supervisor->locked([&](const Inner& in) {
        if (in.child) spawned.emplace(in.generation, in.started_at);
        return in.phase == Phase::Stopped;
      });
      if (stopped) break;
      std::this_thread::sleep_for(1ms);
    }
    std::vector<Clock::duration> gaps;
    for (auto it = spawned.begin(); std::next(it) != spawned.end(); ++it) {
      EXPECT_EQ(std::next(it)->first, it->first + 1) << "a spawn went unobserved";
      gaps.push_back(std::next(it)->second - it->second);
    }
    return gaps;
  }

  testing::TempDir dir;
  std::shared_ptr<FakeShell> shell = FakeShell::create();
  platform::App app = shell;
  Supervisor::Ptr supervisor;
  Windows::Ptr windows;
};

TEST_F(Monitor, CrashingServerIsRestartedWithDoublingDelaysThenShownStopped) {
  const Timing timing = fast_timing();
  make(timing);
  std::vector<Clock::duration> gaps;
  const std::string err = testing::capture_stderr([&] {
    start("err=崩溃了;exit=3");
    gaps = follow_spawns(patience());
  });
  const auto stopped_at = Clock::now();
  ASSERT_EQ(gaps.size(), 5u);
  std::printf("restart gaps (base %lld ms):",
              static_cast<long long>(timing.restart_base_delay.count()));
  for (auto g : gaps) std::printf(" %.3f s", seconds(g));
  std::printf("\n");
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], timing.restart_base_delay * (1 << i)) << "restart " << i + 1;
    if (i > 0) {
      const double ratio = seconds(gaps[i]) / seconds(gaps[i - 1]);
      EXPECT_GT(ratio, 1.2) << "restart " << i + 1;
      EXPECT_LT(ratio, 4.0) << "restart " << i + 1;
    }
  }

  // The notice names each delay in whole seconds.
  std::string notices;
  for (int i = 0; i < 5; ++i) {
    const auto whole =
        std::chrono::duration_cast<std::chrono::seconds>(timing.restart_base_delay * (1 << i));
    notices += "tarnwick 异常退出，" + std::to_string(whole.count()) +
               "s 后自动重启（tarnwick 已退出：exit status: 3）\n";
  }
  EXPECT_EQ(err, notices);

  shell->drain();
  const auto [phase, status, detail, failure, restarts] = supervisor->locked([](const Inner& in) {
    return std::tuple(in.phase, in.status, in.detail, in.failure, in.restarts);
  });
  EXPECT_EQ(phase, Phase::Stopped);
  EXPECT_EQ(status, "Tarnwick 已停止");
  EXPECT_EQ(failure, Failure::Exited);
  EXPECT_EQ(restarts, 5u);
  // The log holds all six runs' lines; the explanation shows the last one's alone.
  EXPECT_EQ(read_file(log_path()), "崩溃了\n崩溃了\n崩溃了\n崩溃了\n崩溃了\n崩溃了\n");
  EXPECT_EQ(detail, "tarnwick 已退出：exit status: 3\n\n日志：" + log_path() +
                        "\n\n—— 日志末尾 ——\n崩溃了");
  EXPECT_TRUE(shell->window("splash"));
  EXPECT_EQ(shell->item_record("status")->text, "状态：已停止");

  const auto all = pids();
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(alive(all), 0);
  EXPECT_EQ(CHILD_PID.load(), 0);
  // Nothing more is scheduled: a sixth restart would come after the next
  // doubling of the delay.
  wait_past(stopped_at + timing.restart_base_delay * (1 << 5) + timing.poll_interval * 4);
  shell->drain();
  EXPECT_EQ(pids().size(), 6u);
  EXPECT_FALSE(supervisor->locked([](const Inner& in) { return in.child != nullptr; }));
}

// Runs the real timing: about 31 s of restart delays plus the polls.
TEST_F(Monitor, RealTiming_ServerEndingByItselfIsRestartedAfter1To16Seconds) {
  const Timing timing;  // the shipped values
  ASSERT_EQ(timing.poll_interval, 800ms);
  ASSERT_EQ(timing.restart_base_delay, 1000ms);
  make(timing, /*hidden=*/true);
  std::vector<Clock::duration> gaps;
  const std::string err = testing::capture_stderr([&] {
    start("exit=0");
    gaps = follow_spawns(31s + patience());
  });
  ASSERT_EQ(gaps.size(), 5u);
  std::printf("real restart gaps:");
  for (auto g : gaps) std::printf(" %.3f s", seconds(g));
  std::printf("\n");
  for (size_t i = 0; i < gaps.size(); ++i) {
    const auto delay = std::chrono::seconds(1 << i);
    EXPECT_GE(gaps[i], delay) << "restart " << i + 1;
    EXPECT_LT(gaps[i], delay + timing.poll_interval + 1s) << "restart " << i + 1;
  }
  std::string expected;
  for (int d : {1, 2, 4, 8, 16}) {
    expected += "tarnwick 异常退出，" + std::to_string(d) +
                "s 后自动重启（tarnwick 已退出：exit status: 0）\n";
  }
  EXPECT_EQ(err, expected);
  shell->drain();
  EXPECT_EQ(supervisor->locked([](const Inner& in) { return in.failure; }), Failure::Exited);
  EXPECT_TRUE(shell->window("splash")) << "the stop is shown even when started hidden";
}

// Runs the real timing: waits out the 20 s listening time-out.
TEST_F(Monitor, RealTiming_NoListeningWithin20SecondsIsATimeout) {
  const Timing timing;
  make(timing, /*hidden=*/true);
  start("err=还在加载;silent");
  const auto started = supervisor->locked([](const Inner& in) { return in.started_at; });
  const auto first = pids();
  ASSERT_TRUE(wait_for([](const Inner& in) { return !in.child; }));
  const auto timed_out_at = Clock::now();
  const double after = seconds(timed_out_at - started);
  std::printf("listening time-out seen %.3f s after the spawn\n", after);
  EXPECT_GT(after, 19.9);
  EXPECT_LT(after, 21.5);

  ASSERT_TRUE(wait_for([](const Inner& in) { return in.failure == Failure::Timeout; }));
  shell->drain();
  const auto [phase, status, detail] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.phase, in.status, in.detail); });
  EXPECT_EQ(phase, Phase::Failed);
  EXPECT_EQ(status, "启动超时");
  EXPECT_EQ(detail, "等待 20 秒仍未收到 listening 事件。\n日志：" + log_path() +
                        "\n\n—— 日志末尾 ——\n还在加载");
  EXPECT_TRUE(shell->window("splash"));
  EXPECT_EQ(alive(first), 0) << "the silent server is killed";
  // No automatic restart follows a time-out: one would come after the first
  // restart delay.
  wait_past(timed_out_at + timing.restart_base_delay * 2);
  shell->drain();
  EXPECT_EQ(pids().size(), 1u);
}

// Also a server that writes nothing: the earlier run's lines in the log
// explain nothing, so the detail has no log block.
TEST_F(Monitor, ShorterTimeoutIsMeasuredFromTheSpawn) {
  std::ofstream(log_path()) << "an earlier run's line\n";
  const Timing timing = fast_timing();
  make(timing);
  start("silent");
  const auto started = supervisor->locked([](const Inner& in) { return in.started_at; });
  ASSERT_TRUE(wait_for([](const Inner& in) { return !in.child; }));
  const auto after = Clock::now() - started;
  EXPECT_GT(after, timing.listen_timeout);
  EXPECT_LT(after, timing.listen_timeout + timing.poll_interval + 500ms);
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.failure == Failure::Timeout; }));
  shell->drain();
  EXPECT_EQ(supervisor->locked([](const Inner& in) { return in.detail; }),
            "等待 1 秒仍未收到 listening 事件。\n日志：" + log_path());
}

TEST_F(Monitor, HealthyServerCountsAsRunningOnceAndOpensTheConsole) {
  const Timing timing = fast_timing();
  make(timing);
  start("listen;wait");
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
  ASSERT_TRUE(console_opens());
  const std::string addr = *supervisor->locked([](const Inner& in) { return in.addr; });
  EXPECT_EQ(shell->window_record("main")->desc.content.url, "http://" + addr + "/");
  EXPECT_FALSE(shell->window("splash"));

  // Each probe is sent once the answer before it was handled: with three more
  // sent, two more healthy answers have had their effect, if any.
  const int probes = health_requests();
  const int focused = shell->window_record("main")->focused;
  EXPECT_TRUE(eventually([&] { return health_requests() >= probes + 3; }))
      << "the probe goes on for the child's whole life";
  shell->drain();
  EXPECT_EQ(shell->window_record("main")->focused, focused)
      << "a later healthy probe brought the console forward again";
  const auto texts = shell->item_record("status")->texts;
  EXPECT_EQ(running_reports(texts), 1)
      << "the running state is reported once, not at every healthy probe: "
      << ::testing::PrintToString(texts);
  EXPECT_EQ(texts.back(), "状态：运行中 · " + addr);
  EXPECT_EQ(shell->window_history("main").size(), 1u);
}

TEST_F(Monitor, AnnouncedButNeverHealthyKeepsStartingAndPollsCalmly) {
  const Timing timing = fast_timing();
  make(timing);
  start("listen;health=503;wait");
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.addr.has_value(); }));
  const auto t0 = Clock::now();
  // Well past the time-out that an address ends.
  wait_past(t0 + timing.listen_timeout * 5 / 2);
  const auto waited = Clock::now() - t0;

  const auto [phase, failure, has_child] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.phase, in.failure, in.child != nullptr); });
  EXPECT_EQ(phase, Phase::Starting) << "no time-out once an address is known";
  EXPECT_FALSE(failure);
  EXPECT_TRUE(has_child);
  EXPECT_EQ(alive(pids()), 1);
  EXPECT_FALSE(shell->window("main"));

  const int probes = health_requests();
  const double max_passes = seconds(waited + 500ms) / seconds(timing.poll_interval);
  std::printf("%d probes in %.3f s at a %lld ms poll interval\n", probes, seconds(waited),
              static_cast<long long>(timing.poll_interval.count()));
  EXPECT_GE(probes, 1);
  EXPECT_LE(probes, max_passes + 2) << "one probe per pass: the monitor sleeps between passes";
}

TEST_F(Monitor, WaitingForAnAnnouncementDoesNotSpin) {
  Timing timing = fast_timing();
  timing.listen_timeout = 5s;
  make(timing);
  start("silent");
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto t0 = Clock::now();
  wait_past(t0 + 1500ms);
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  const double used = cpu(after) - cpu(before);
  std::printf("cpu %.3f s over %.3f s of waiting\n", used, seconds(Clock::now() - t0));
  EXPECT_LT(used, 0.3);
}

TEST_F(Monitor, ExitAfterABindFailureShowsThePortConflictWithoutRestart) {
  struct Case {
    const char* kind;
    Failure failure;
  };
  for (const Case c : {Case{"addr-in-use", Failure::PortInUse},
                       Case{"permission-denied", Failure::PrivilegedPort}}) {
    SCOPED_TRACE(c.kind);
    shell = FakeShell::create();
    app = shell;
    std::filesystem::remove(dir.path() / "fake-pids.log");
    std::filesystem::remove(dir.path() / "tarnwick.log");
    make(fast_timing());
    const std::string fields =
        std::string("addr=127.0.0.1:80 kind=") + c.kind + " holder_pid=812 holder_comm=nginx";
    const std::string script = "bind-failed=" + fields + ";err=bind refused;sleep=100;exit=1";
    std::string err = testing::capture_stderr([&] {
      start(script.c_str());
      // The conflict is shown once the exit was handled; a restart decided
      // beside it would come after its delay.
      ASSERT_TRUE(wait_for([](const Inner& in) { return in.status == "端口冲突"; }));
      wait_past(Clock::now() + fast_timing().restart_base_delay * 3);
    });
    shell->drain();
    EXPECT_EQ(err, "") << "no restart is announced";
    const auto [phase, detail, failure, restarts] = supervisor->locked(
        [](const Inner& in) { return std::tuple(in.phase, in.detail, in.failure, in.restarts); });
    EXPECT_EQ(phase, Phase::Failed);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(restarts, 0u);
    const std::map<std::string, std::string> parsed{{"addr", "127.0.0.1:80"},
                                                    {"kind", c.kind},
                                                    {"holder_pid", "812"},
                                                    {"holder_comm", "nginx"}};
    // The server's stdout and stderr reach the log by separate ways, in either order.
    const std::string head = describe_bind_failure(dir.path(), parsed) + "\n\n—— 日志末尾 ——\n";
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->substr(0, head.size()), head);
    EXPECT_NE(detail->find("bind refused"), std::string::npos);
    EXPECT_EQ(detail->find("日志："), std::string::npos) << "no log path line for a port conflict";
    EXPECT_EQ(pids().size(), 1u);
    EXPECT_TRUE(shell->window("splash"));
  }
}

TEST_F(Monitor, KilledChildGetsNoExitHandling) {
  const Timing timing = fast_timing();
  make(timing);
  start("listen;wait");
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
  shell->drain();
  const std::string err = testing::capture_stderr([&] {
    supervisor->kill_child();
    // The old monitor's passes leave no trace to wait for: this waits past
    // the passes that would find the killed child, and a restart's delay.
    wait_past(Clock::now() + timing.poll_interval * 4 + timing.restart_base_delay * 2);
    shell->drain();
  });
  EXPECT_EQ(err, "");
  const auto [phase, status, restarts, failure] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.phase, in.status, in.restarts, in.failure); });
  EXPECT_EQ(phase, Phase::Running);
  EXPECT_EQ(status, "运行中");
  EXPECT_EQ(restarts, 0u);
  EXPECT_FALSE(failure);
  EXPECT_EQ(pids().size(), 1u);
  EXPECT_EQ(alive(pids()), 0);
  EXPECT_TRUE(shell->window("main")) << "the exit presentation did not run";
}

TEST_F(Monitor, RestartDuringTheRestartDelayDropsTheDelayedStart) {
  Timing timing = fast_timing();
  timing.restart_base_delay = 600ms;
  make(timing);
  std::string err = testing::capture_stderr([&] {
    start("exit=3");
    ASSERT_TRUE(wait_for([](const Inner& in) { return in.restarts == 1; }));
    const auto delay_began = Clock::now();
    // The next server stays up; the user restarts while the delay runs.
    ::setenv("FAKE_TARNWICK_SCRIPT", "listen;wait", 1);
    supervisor->restart();
    shell->drain();
    // Past the moment the dropped start was due.
    wait_past(delay_began + timing.restart_base_delay + 600ms);
    shell->drain();
  });
  EXPECT_EQ(err, "tarnwick 异常退出，0s 后自动重启（tarnwick 已退出：exit status: 3）\n");
  const auto all = pids();
  EXPECT_EQ(all.size(), 2u) << "the due automatic start was dropped";
  EXPECT_EQ(alive(all), 1);
  const auto [current, restarts] = supervisor->locked(
      [](const Inner& in) { return std::pair(in.child ? in.child->pid() : -1, in.restarts); });
  EXPECT_EQ(current, all.back());
  EXPECT_EQ(CHILD_PID.load(), all.back());
  EXPECT_EQ(restarts, 0u);
}

TEST_F(Monitor, RestartBeforeTheExitPresentationRanKeepsTheNewStart) {
  make(fast_timing());
  supervisor->locked([](Inner& in) { in.restarts = 5; });
  // Exit handling posts its presentation right after removing the child.
  // Set once, before any thread posts, and left: the next server's threads
  // post too.
  auto presentation_posted = std::make_shared<std::atomic<bool>>(false);
  shell->on_post = [presentation_posted, weak = std::weak_ptr<Supervisor>(supervisor)] {
    const auto s = weak.lock();
    if (s && s->locked([](const Inner& in) { return in.exited && !in.child; }))
      *presentation_posted = true;
  };
  ::setenv("FAKE_TARNWICK_SCRIPT", "exit=3", 1);
  shell->run_sync([&] {
    start_now(supervisor);
    // Still on the main thread: the exit presentation can only queue behind
    // this task, and the user's restart comes first.
    ASSERT_TRUE(eventually([&] { return presentation_posted->load(); }));
    ::setenv("FAKE_TARNWICK_SCRIPT", "listen;wait", 1);
    supervisor->restart();
  });
  shell->drain();
  const auto [phase, status, has_child] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.phase, in.status, in.child != nullptr); });
  EXPECT_NE(status, "Tarnwick 已停止") << "the old child's exit was shown over the new start";
  EXPECT_NE(phase, Phase::Stopped);
  EXPECT_TRUE(has_child);
  // The new server notes its pid once it runs.
  EXPECT_TRUE(eventually([&] { return pids().size() >= 2; }));
  EXPECT_EQ(pids().size(), 2u);
}

TEST_F(Monitor, ExitWithoutRestartsLeftClosesTheConsoleAndNamesTheSignal) {
  make(fast_timing());
  start("listen;wait");
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
  ASSERT_TRUE(console_opens());
  const std::string addr = *supervisor->locked([](const Inner& in) { return in.addr; });
  const pid_t pid = supervisor->locked([](Inner& in) {
    in.restarts = 5;  // the budget is used up
    return in.child->pid();
  });
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Stopped; }));
  shell->drain();
  const auto [detail, failure] =
      supervisor->locked([](const Inner& in) { return std::pair(in.detail, in.failure); });
  EXPECT_EQ(detail, "tarnwick 已退出：signal: 9 (SIGKILL)\n\n日志：" + log_path() +
                        "\n\n—— 日志末尾 ——\ntarnwick: listening addr=" + addr);
  EXPECT_EQ(failure, Failure::Exited);
  EXPECT_FALSE(shell->window("main"));
  EXPECT_EQ(shell->window_record("main")->close_requests, 1);
  EXPECT_TRUE(shell->window("splash"));
  EXPECT_EQ(CHILD_PID.load(), 0);
}

// Runs the real timing: the address is announced 250 ms after the spawn, well
// before the first 800 ms tick; the probe must not wait for that tick.
TEST_F(Monitor, RealTiming_TheFirstProbeFollowsTheAnnouncement) {
  const Timing timing;
  ASSERT_EQ(timing.poll_interval, 800ms);
  make(timing, /*hidden=*/true);
  start("sleep=250;listen;wait");
  const auto log = dir.path() / "tarnwick.log";
  std::optional<Clock::time_point> announced, probed;
  const auto until = Clock::now() + patience();
  while (!probed && Clock::now() < until) {
    if (!announced) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("tarnwick: listening addr=") != std::string::npos) announced = Clock::now();
    }
    if (health_requests() > 0) probed = Clock::now();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(announced && probed);
  const auto gap = *probed - *announced;
  std::printf("first probe %.1f ms after the announcement\n", seconds(gap) * 1000);
  EXPECT_LT(gap, 100ms);
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
}

TEST_F(Monitor, AServerThatAnsweredIsNotTimedOutWhenALaterListeningDropsTheAddress) {
  const Timing timing = fast_timing();
  make(timing);
  start("listen;sleep=200;say=tarnwick: listening;wait");
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
  ASSERT_TRUE(wait_for([](const Inner& in) { return !in.addr; }));
  // Without an address the monitor makes no probe to wait for: this waits
  // past the time-out, counted from the spawn as it is.
  const auto started = supervisor->locked([](const Inner& in) { return in.started_at; });
  wait_past(std::max(started + timing.listen_timeout * 2, Clock::now() + timing.listen_timeout));
  shell->drain();
  const auto [status, failure, has_child] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.status, in.failure, in.child != nullptr); });
  EXPECT_TRUE(has_child) << "a server that answered every probe was stopped";
  EXPECT_NE(status, "启动超时");
  EXPECT_FALSE(failure);
  EXPECT_EQ(alive(pids()), 1);
}

// After a console failure the phase is Failed; the next healthy probes must
// not make the launch Running again and fail again, every pass.
TEST_F(Monitor, ALaunchBecomesRunningOnceWhateverTheConsoleMadeOfIt) {
  struct Case {
    const char* name;
    std::string script;
    bool ask_admin_login;
    std::string detail_start;
  } cases[] = {
      {"admin login before a login link", "listen;wait", true, "桌面自动登录尚未就绪"},
      {"setup link that does not parse", "listen;say=tarnwick: bootstrap url=http://{addr}:1/;wait",
       false, "控制台地址非法 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = FakeShell::create();
    app = shell;
    make(fast_timing());
    start(c.script.c_str());
    ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase != Phase::Starting; }));
    if (c.ask_admin_login) {
      ASSERT_TRUE(console_opens());
      shell->run_sync([&] { windows->admin_login_now(); });
    }
    ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Failed; }));
    // Each probe is sent once the answer before it was handled.
    const int probes = health_requests();
    EXPECT_TRUE(eventually([&] { return health_requests() > probes + 4; })) << "the probes went on";
    shell->drain();
    const auto [phase, detail] =
        supervisor->locked([](const Inner& in) { return std::pair(in.phase, in.detail); });
    EXPECT_EQ(phase, Phase::Failed);
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->starts_with(c.detail_start)) << *detail;
    const auto texts = shell->item_record("status")->texts;
    EXPECT_EQ(running_reports(texts), 1)
        << "Running was reported again: " << ::testing::PrintToString(texts);
    EXPECT_LE(shell->window_history("main").size(), 1u);
    supervisor->kill_child();
  }
}

// The server writes bind-failed and exits at once, while the reader is still
// busy with an earlier line: exit handling must wait for the line.
TEST_F(Monitor, ABindFailureJustBeforeTheExitIsNotLostToARestart) {
  make(fast_timing());
  std::atomic<bool> held{false};
  shell->on_post = [&] {
    // The reader posting the refresh for the first event, held until the
    // server has exited and the monitor's passes have had time to find it.
    if (held.exchange(true)) return;
    (void)wait_for([](const Inner& in) { return !in.child || in.child->has_exited(); });
    wait_past(Clock::now() + fast_timing().poll_interval * 8);
  };
  std::string err = testing::capture_stderr([&] {
    start("say=tarnwick: bootstrap-consumed;bind-failed=addr=127.0.0.1:80 kind=addr-in-use;exit=1");
    // Shown once the exit was handled; a restart decided beside it would
    // come after its delay.
    ASSERT_TRUE(wait_for([](const Inner& in) { return in.status == "端口冲突"; }))
        << supervisor->locked([](const Inner& in) { return in.status; });
    wait_past(Clock::now() + fast_timing().restart_base_delay * 3);
    shell->drain();
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(err, "") << "a restart was scheduled";
  const auto [status, failure, restarts] = supervisor->locked(
      [](const Inner& in) { return std::tuple(in.status, in.failure, in.restarts); });
  EXPECT_EQ(status, "端口冲突");
  EXPECT_EQ(failure, Failure::PortInUse);
  EXPECT_EQ(restarts, 0u);
  EXPECT_EQ(pids().size(), 1u);
}

// The reader lags behind the server's exit by more than exit handling waits
// for it: what it reads after the stop was shown is the dead server's and
// changes nothing, not even a restart request.
TEST_F(Monitor, LinesReadAfterTheExitWasHandledChangeNothing) {
  const char* late_lines[] = {
      "listen;say=tarnwick: desktop-login url=http://{addr}/login?t=once;"
      "say=tarnwick: bootstrap url=http://{addr}/setup?t=once",
      "say=tarnwick: restart-requested",
  };
  for (const std::string late : late_lines) {
    SCOPED_TRACE(late);
    shell = FakeShell::create();
    app = shell;
    std::filesystem::remove(dir.path() / "fake-pids.log");
    Timing timing = fast_timing();
    timing.output_grace = 100ms;
    make(timing);
    supervisor->locked([](Inner& in) { in.restarts = 5; });  // the budget is used up
    std::atomic<bool> held{false}, released{false};
    shell->on_post = [&] {
      // The reader's refresh for its first line waits until the stop is shown.
      if (held.exchange(true)) return;
      (void)wait_for([](const Inner& in) { return in.phase == Phase::Stopped; });
      released = true;
    };
    // The launch's watch, taken at the spawn: exit handling lets go of it.
    std::shared_ptr<ChildWatch> watch;
    ::setenv("FAKE_TARNWICK_SCRIPT",
             ("say=tarnwick: bootstrap-consumed;" + late + ";exit=3").c_str(), 1);
    shell->run_sync([&] {
      start_now(supervisor);
      watch = supervisor->locked([](const Inner& in) { return in.watch; });
    });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    // The reader has handled its remaining lines once their end is told,
    // and what they posted is queued by then.
    ASSERT_TRUE(watch->wait_for_output_end(patience()));
    shell->drain();

    const auto [phase, status, addr, login, bootstrap] = supervisor->locked([](const Inner& in) {
      return std::tuple(in.phase, in.status, in.addr, in.login_url, in.bootstrap_url);
    });
    EXPECT_EQ(phase, Phase::Stopped);
    EXPECT_EQ(status, "Tarnwick 已停止");
    EXPECT_FALSE(addr) << "the dead server's address came back";
    EXPECT_FALSE(login);
    EXPECT_FALSE(bootstrap);
    EXPECT_EQ(pids().size(), 1u) << "a late restart request started a server";
    EXPECT_EQ(shell->item_record("status")->text, "状态：已停止");
    supervisor->kill_child();
    shell->on_post = nullptr;
  }
}

TEST_F(Monitor, DuringTheRestartDelayNothingClaimsToRun) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "started hidden" : "started visible");
    testing::TempDir root;
    ::setenv("FAKE_TARNWICK_STATE_DIR", root.path().c_str(), 1);
    shell = FakeShell::create();
    app = shell;
    Timing timing = fast_timing();
    timing.restart_base_delay = 1000ms;
    make(timing, hidden);
    std::string err = testing::capture_stderr([&] {
      start("listen;first=1;sleep=1000;exit=3");
      ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
      if (hidden) shell->run_sync([&] { windows->open_console_now(); });
      ASSERT_TRUE(console_opens());
      const auto first = supervisor->locked([](const Inner& in) { return in.generation; });
      ASSERT_TRUE(wait_for([](const Inner& in) { return in.restarts == 1; }));
      // Exit handling posts the presentation right after deciding.
      ASSERT_TRUE(settles([&] { return !shell->window("main"); }));

      const std::string notice =
          "tarnwick 异常退出，1s 后自动重启（tarnwick 已退出：exit status: 3）";
      const auto [phase, status, detail, failure, addr, login] =
          supervisor->locked([](const Inner& in) {
            return std::tuple(in.phase, in.status, in.detail, in.failure, in.addr, in.login_url);
          });
      EXPECT_EQ(phase, Phase::Starting);
      EXPECT_EQ(status, notice);
      EXPECT_FALSE(detail);
      EXPECT_FALSE(failure);
      EXPECT_FALSE(addr) << "the dead server's address is forgotten";
      EXPECT_EQ(shell->item_record("status")->text, "状态：启动中…");
      EXPECT_FALSE(shell->window("main")) << "no console on the dead server";
      if (!hidden) {
        ASSERT_TRUE(shell->window("splash"));
        EXPECT_NE(shell->window_record("splash")->scripts.back().find(notice), std::string::npos);
      } else {
        EXPECT_FALSE(shell->window("splash"));
      }

      // The next server runs: the console is back, on it.
      ASSERT_TRUE(wait_for(
          [&](const Inner& in) { return in.phase == Phase::Running && in.generation > first; }));
      ASSERT_TRUE(console_opens());
      const std::string second_addr = *supervisor->locked([](const Inner& in) { return in.addr; });
      EXPECT_EQ(shell->window_record("main")->desc.content.url, "http://" + second_addr + "/");
      EXPECT_EQ(shell->window_history("main").size(), 2u);
    });
    EXPECT_EQ(err, "tarnwick 异常退出，1s 后自动重启（tarnwick 已退出：exit status: 3）\n");
    supervisor->kill_child();
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
  }
}

TEST_F(Monitor, RestartsBringTheConsoleBackOnTheNewServerEvenWhenStartedHidden) {
  enum class Kind { Tray, ServerRequest };
  for (const Kind kind : {Kind::Tray, Kind::ServerRequest}) {
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(std::string(kind == Kind::Tray ? "tray" : "server request") +
                   (hidden ? ", hidden" : ", visible"));
      testing::TempDir root;
      ::setenv("FAKE_TARNWICK_STATE_DIR", root.path().c_str(), 1);
      shell = FakeShell::create();
      app = shell;
      make(fast_timing(), hidden);
      start(kind == Kind::Tray ? "listen;wait"
                               : "listen;first=1;sleep=1000;say=tarnwick: restart-requested;wait");
      ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Running; }));
      if (hidden) shell->run_sync([&] { windows->open_console_now(); });
      ASSERT_TRUE(console_opens());
      const auto first = supervisor->locked([](const Inner& in) { return in.generation; });
      if (kind == Kind::Tray) supervisor->restart();
      ASSERT_TRUE(wait_for([&](const Inner& in) {
        return in.generation > first && in.phase == Phase::Running;
      })) << supervisor->locked([](const Inner& in) {
        return std::to_string(in.generation) + " " + in.status + " " +
               std::to_string(int(in.phase)) + " " + (in.detail ? *in.detail : "");
      });
      ASSERT_TRUE(console_opens());
      const std::string addr = *supervisor->locked([](const Inner& in) { return in.addr; });
      EXPECT_EQ(shell->window_record("main")->desc.content.url, "http://" + addr + "/");
      EXPECT_EQ(shell->window_history("main").size(), 2u);
      std::vector<pid_t> started;
      std::ifstream in(root.path() / "fake-pids.log");
      for (long pid; in >> pid;) started.push_back(static_cast<pid_t>(pid));
      EXPECT_EQ(started.size(), 2u);
      EXPECT_EQ(alive(started), 1) << "one server runs";
      supervisor->kill_child();
      ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    }
  }
}

TEST_F(Monitor, AStoppedServersAddressAndLinksAreForgotten) {
  make(fast_timing());
  start("listen;say=tarnwick: desktop-login url=http://{addr}/login?t=once;wait");
  ASSERT_TRUE(console_opens());
  const pid_t pid = supervisor->locked([](Inner& in) {
    in.restarts = 5;  // the budget is used up
    return in.child->pid();
  });
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_for([](const Inner& in) { return in.phase == Phase::Stopped; }));
  shell->drain();
  const auto [addr, login, bootstrap, detail] = supervisor->locked([](const Inner& in) {
    return std::tuple(in.addr, in.login_url, in.bootstrap_url, in.detail);
  });
  EXPECT_FALSE(addr);
  EXPECT_FALSE(login);
  EXPECT_FALSE(bootstrap);
  ASSERT_TRUE(detail);

  // "打开控制台": the explanation stays on the splash; no console on a dead address.
  shell->run_sync([&] { windows->open_console_now(); });
  shell->drain();
  EXPECT_FALSE(shell->window("main"));
  EXPECT_TRUE(shell->window("splash"));
  EXPECT_EQ(supervisor->locked([](const Inner& in) { return in.detail; }), detail);
  EXPECT_EQ(shell->window_history("main").size(), 1u);

  // "以管理员自动登录": the one-time link is not used again.
  shell->run_sync([&] { windows->admin_login_now(); });
  shell->drain();
  EXPECT_FALSE(shell->window("main"));
  EXPECT_EQ(supervisor->locked([](const Inner& in) { return in.detail; }),
            "桌面自动登录尚未就绪（未收到 desktop-login 事件）");
}

}  // namespace
}  // namespace tarnwick::supervisor
