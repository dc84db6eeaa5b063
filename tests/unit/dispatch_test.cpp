#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "supervisor/supervisor.h"
#include "support/capture_stderr.h"
#include "support/fake_shell.h"

namespace tarnwick::supervisor {
namespace {

using testing::FakeShell;

Supervisor::Ptr make_supervisor() {
  config::AppConfig config;
  config.data_root = "/nonexistent";
  return Supervisor::create(config, fail("none"), nullptr);
}

TEST(Dispatch, RunsInlineOnTheMainThread) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor();
  bool ran_before_return = false;
  shell->run_sync([&] {
    bool ran = false;
    supervisor->dispatch(app, [&](const platform::App& a, const Supervisor::Ptr& s) {
      EXPECT_EQ(a, app);
      EXPECT_EQ(s, supervisor);
      ran = true;
    });
    ran_before_return = ran;
  });
  EXPECT_TRUE(ran_before_return);
}

TEST(Dispatch, QueuesFromAWorkerAndRunsOnTheMainThread) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor();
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
    supervisor->dispatch(app, [&](const platform::App&, const Supervisor::Ptr&) {
      on_main = shell->is_main_thread();
      ran = true;
    });
    ran_before_return = ran.load();
    release = true;
  });
  worker.join();
  shell->drain();
  EXPECT_FALSE(ran_before_return);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_main);
}

TEST(Dispatch, FailedPostIsReportedOnStandardErrorAndDropped) {
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto supervisor = make_supervisor();
  shell->stop_loop();
  bool ran = false;
  std::string err = testing::capture_stderr([&] {
    supervisor->dispatch(app, [&](const platform::App&, const Supervisor::Ptr&) { ran = true; });
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "投递主线程任务失败：event loop closed\n");
}

TEST(SupervisorState, SetStateReplacesStatusAndDetailTogether) {
  auto supervisor = make_supervisor();
  supervisor->locked([](Inner& inner) {
    EXPECT_EQ(inner.status, "正在启动 Tarnwick…");
    EXPECT_EQ(inner.phase, Phase::Starting);
    EXPECT_EQ(inner.generation, 0u);
    EXPECT_FALSE(inner.failure);
  });
  supervisor->set_state(Phase::Failed, "启动失败", "reason");
  supervisor->set_state(Phase::Running, "运行中", std::nullopt);
  supervisor->locked([](Inner& inner) {
    EXPECT_EQ(inner.phase, Phase::Running);
    EXPECT_EQ(inner.status, "运行中");
    EXPECT_FALSE(inner.detail) << "a state without detail clears the earlier one";
  });
}

}  // namespace
}  // namespace tarnwick::supervisor
