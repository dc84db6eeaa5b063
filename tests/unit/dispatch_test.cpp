/*
 * Checks that a supervisor runs dispatched work on its shell's main thread, inline when the caller
 * is already there and queued when it is not, and that work it cannot post is reported on standard
 * error and dropped. The dispatch tests choose the calling thread through run_sync, a std::thread
 * or a plain call. The last test leaves dispatch aside: one thread rewrites the state while
 * another reads it under the supervisor's lock, looking for a mix of two states.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "supervisor/process/inner.h"
#include "supervisor/process/supervisor.h"
#include "support/capture_stderr.h"
#include "support/fake_shell.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::supervisor {
namespace {

using testing::FakeShell;

// Of the app, main_thread_of(app) is what gets handed on, and it does not keep the shell alive: a
// FakeShell passed as a temporary has ended once the calling statement is over, which the orphan
// case relies on.
Supervisor::Ptr make_supervisor(const platform::App& app) {
  config::AppConfig config;
  config.data_root = "/nonexistent";
  return Supervisor::create(config, fail("none"), main_thread_of(app), rig::no_desktop_apply);
}

TEST(Dispatch, RunsInlineOnTheMainThread) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor(app);
  bool ran_before_return = false;
  shell->run_sync([&] {
    bool ran = false;
    supervisor->dispatch([&](const Supervisor::Ptr& s) {
      EXPECT_EQ(s, supervisor);
      ran = true;
    });
    // Copied before the outer body returns: a queued dispatch would leave ran false here.
    ran_before_return = ran;
  });
  EXPECT_TRUE(ran_before_return);
}

TEST(Dispatch, QueuesFromAWorkerAndRunsOnTheMainThread) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor(app);
  std::atomic<bool> on_main{false};
  std::atomic<bool> ran_before_return{false};
  std::atomic<bool> ran{false};
  // Outlives the worker: the main thread may still be spinning on it after
  // the worker has returned.
  std::atomic<bool> release{false};
  std::thread worker([&] {
    // Hold the main thread busy so a queued body cannot have run yet.
    shell->enqueue([&] {
      while (!release) std::this_thread::yield();
    });
    supervisor->dispatch([&](const Supervisor::Ptr&) {
      on_main = shell->is_main_thread();
      ran = true;
    });
    // Sampled while the main thread still spins; releasing it first would let the body run early
    // and make this check a matter of timing.
    ran_before_return = ran.load();
    release = true;
  });
  // Join first, so the body is already posted when drain starts.
  worker.join();
  shell->drain();
  EXPECT_FALSE(ran_before_return);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_main);
}

TEST(Dispatch, FailedPostIsReportedOnStandardErrorAndDropped) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor(app);
  shell->stop_loop();
  bool ran = false;
  std::string err = testing::capture_stderr(
      [&] { supervisor->dispatch([&](const Supervisor::Ptr&) { ran = true; }); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "投递主线程任务失败：event loop closed\n");

  // Once the shell is gone, nothing is posted either.
  auto orphan = make_supervisor(FakeShell::create());
  err = testing::capture_stderr(
      [&] { orphan->dispatch([&](const Supervisor::Ptr&) { ran = true; }); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "投递主线程任务失败：窗口外壳已结束\n");
}

TEST(SupervisorState, SetStateReplacesStatusAndDetailTogether) {
  auto supervisor = make_supervisor(FakeShell::create());
  using Shown = std::tuple<Phase, std::string, std::optional<std::string>>;
  // Copies the three fields inside one locked call; separate calls could take them from different
  // states.
  const auto shown = [&] {
    return supervisor->locked(
        [](const Inner& inner) { return Shown(inner.phase, inner.status, inner.detail); });
  };
  EXPECT_EQ(shown(), Shown(Phase::Starting, "正在启动 Tarnwick…", std::nullopt));

  supervisor->set_state(Phase::Failed, "启动失败", "reason");
  EXPECT_EQ(shown(), Shown(Phase::Failed, "启动失败", "reason"));
  supervisor->set_state(Phase::Running, "运行中", std::nullopt);
  EXPECT_EQ(shown(), Shown(Phase::Running, "运行中", std::nullopt))
      << "a state without detail clears the earlier one";

  // Whoever reads the state while it changes sees one state or the other,
  // never the status of one with the detail of the other.
  const Shown failed(Phase::Failed, "启动失败", "reason");
  const Shown running(Phase::Running, "运行中", std::nullopt);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2 == 0) {
        supervisor->set_state(Phase::Failed, "启动失败", "reason");
      } else {
        supervisor->set_state(Phase::Running, "运行中", std::nullopt);
      }
    }
  });
  // The state is already Running here, so reads before the writer's first turn match too.
  int mixed = 0;
  for (int reads = 0; reads < 200000; ++reads) {
    const Shown now = shown();
    if (now != failed && now != running) ++mixed;
  }
  // Must come before the join, or the writer loops on.
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0) << "a reader saw a half-made state";
}

}  // namespace
}  // namespace tarnwick::supervisor
