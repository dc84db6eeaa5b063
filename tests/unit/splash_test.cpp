/*
 * Checks how a supervisor's state reaches the user through the splash page, the status item and
 * the tray tooltip, on a fake shell. A test puts a state into the supervisor, by set_state and
 * set_failure or by writing Inner under its lock, has the windows show the supervisor's view, and
 * reads back what the shell recorded. Scripts pile up per window in the order they were pushed, so
 * tests either count them or look at the last. The supervisor is wired without an executable, so a
 * launch ends in MissingExecutable.
 */
#include "supervisor/windows/splash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "supervisor/process/explain.h"
#include "supervisor/process/inner.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::supervisor {
namespace {

using testing::FakeShell;

// The part before && makes the script do nothing on a page that has not defined the function.
// Behind this prefix come five arguments: headline, hint, detail, the error flag and whether a
// retry is offered.
const std::string kCall = "window.tarnwickSetStatus && window.tarnwickSetStatus(";

// A fake shell with the tray icon and the status item that start-up builds.
class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The item has to exist before wire, which hands it to the windows; item_text later finds it
    // by the id "status".
    auto item = shell_->make_item("status", "状态：启动中…", false);
    ASSERT_TRUE(item);
    platform::TraySpec tray;
    tray.id = "tarnwick";
    tray.tooltip = "Tarnwick";
    ASSERT_TRUE(shell_->build_tray(std::move(tray)));
    config::AppConfig config;
    config.data_root = "/tmp/tarnwick-splash-test";
    // The failed Located stands for "no executable found", so a restart in these tests stops at
    // the launch.
    auto shown = rig::wire(app_, config, fail("none"), *item);
    supervisor_ = shown.supervisor;
    windows_ = shown.windows;
  }

  void open_splash() {
    shell_->run_sync([&] { windows_->ensure_splash(); });
  }
  void show_state() { windows_->show(supervisor_->view()); }
  // A missing window gives an empty list, so calling back() on the result needs a splash that has
  // already had a script.
  std::vector<std::string> splash_scripts() const {
    auto record = shell_->window_record("splash");
    return record ? record->scripts : std::vector<std::string>{};
  }
  std::string item_text() const { return shell_->item_record("status")->text; }
  std::string tooltip() const { return shell_->tray_record("tarnwick")->tooltips.back(); }

  // Members are initialised in this order: app_ copies shell_, so shell_ has to stay above it.
  std::shared_ptr<FakeShell> shell_ = FakeShell::create();
  platform::App app_ = shell_;
  Supervisor::Ptr supervisor_;
  Windows::Ptr windows_;
};

TEST_F(SplashTest, BuildsTheSplashWindowAndPushesTheStatusOnce) {
  open_splash();
  auto record = shell_->window_record("splash");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->desc.title, "Tarnwick");
  EXPECT_EQ(record->desc.width, 520);
  EXPECT_EQ(record->desc.height, 380);
  EXPECT_FALSE(record->desc.resizable);
  EXPECT_EQ(record->desc.content.kind, platform::Content::Kind::AppPage);
  EXPECT_FALSE(record->console_origins) << "the splash keeps the engine's storeless profile";
  // The build is the single push here: nothing has loaded a page or called show.
  ASSERT_EQ(record->scripts.size(), 1u);
  EXPECT_EQ(record->scripts[0], kCall + "\"正在启动 Tarnwick…\", null, null, false, false);");
}

// The state changes while the splash is open and show is not called, so the new texts can only
// come from the page loads: one script from the build plus one per load event gives three.
TEST_F(SplashTest, PageLoadsPushTheCurrentStateAndKeepTheSupervisorAlive) {
  open_splash();
  std::weak_ptr<Supervisor> weak = supervisor_;
  supervisor_->set_state(Phase::Failed, "启动失败", "启动 /opt/tarnwick 失败：Permission denied");
  supervisor_->set_failure(Failure::NotExecutable);
  // With both fixture references gone, only something the shell still holds can keep the
  // supervisor alive.
  supervisor_.reset();
  windows_.reset();
  ASSERT_FALSE(weak.expired()) << "the page-load hook holds its own reference";

  shell_->fire_page_load("splash", platform::PageLoad::Started);
  shell_->fire_page_load("splash", platform::PageLoad::Finished);
  const auto scripts = splash_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  const std::string expected =
      kCall +
      "\"启动失败\", \"内置的服务程序缺少执行权限，通常是解压方式导致。建议重新安装。\", "
      "\"启动 /opt/tarnwick 失败：Permission denied\", true, true);";
  // The test sets only the headline and the detail; the hint between them is derived from
  // NotExecutable.
  EXPECT_EQ(scripts[1], expected);
  EXPECT_EQ(scripts[2], expected);
}

TEST_F(SplashTest, ExistingSplashIsLeftUntouched) {
  // The fatal window uses the same label.
  shell_->run_sync([&] {
    // Built directly through the app rather than by ensure_splash, so the window has no status
    // script, and one that turns up later would show that ensure_splash touched it.
    platform::WindowSpec fatal;
    fatal.label = "splash";
    fatal.title = "Tarnwick";
    ASSERT_TRUE(app_->build_window(std::move(fatal)));
  });
  open_splash();
  const auto history = shell_->window_history("splash");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].scripts.empty());
  EXPECT_EQ(history[0].sizes.size(), 1u) << "only the build sized it";
  EXPECT_EQ(history[0].centered, 1);
  EXPECT_EQ(history[0].shown, 1);
  EXPECT_EQ(history[0].focused, 0);

  // Once it is closed, the next call builds a fresh one.
  shell_->close_window("splash");
  open_splash();
  // The history counts closed windows too: the fatal one and the fresh splash make two.
  EXPECT_EQ(shell_->window_history("splash").size(), 2u);
}

TEST_F(SplashTest, BuildFailureLeavesTheTrayToShowTheState) {
  // Makes the shell refuse the window. ensure_splash has to come through that, and show must still
  // update the status item with no page to write to.
  shell_->fail_build = true;
  open_splash();
  EXPECT_EQ(shell_->failed_builds(), 1);
  EXPECT_FALSE(shell_->window("splash"));
  supervisor_->set_state(Phase::Failed, "启动失败", std::nullopt);
  show_state();
  EXPECT_EQ(item_text(), "状态：异常");
}

TEST_F(SplashTest, TrayWordsFollowThePhase) {
  struct Case {
    Phase phase;
    std::optional<std::string> addr;
    std::string word;
  };
  // The address is added only while running: Starting and Failed both carry one here and must
  // leave it out.
  const std::vector<Case> cases = {
      {Phase::Running, "127.0.0.1:8080", "运行中 · 127.0.0.1:8080"},
      {Phase::Running, std::nullopt, "运行中"},
      {Phase::Starting, "127.0.0.1:8080", "启动中…"},
      {Phase::Stopped, std::nullopt, "已停止"},
      {Phase::Failed, "127.0.0.1:8080", "异常"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Writes both fields on each pass, so the second Running case does not inherit the address of
    // the first.
    supervisor_->locked([&](Inner& inner) {
      inner.phase = c.phase;
      inner.addr = c.addr;
    });
    show_state();
    EXPECT_EQ(item_text(), "状态：" + c.word);
    EXPECT_EQ(tooltip(), "Tarnwick · " + c.word);
  }
  EXPECT_FALSE(shell_->window_record("splash")) << "showing the state never opens the splash";
}

TEST_F(SplashTest, FailedLaunchShowsHintDetailAndErrorColour) {
  supervisor_->set_state(Phase::Failed, "启动失败",
                         "未找到 tarnwick 可执行文件。已尝试：\n  - /a/tarnwick");
  supervisor_->set_failure(Failure::MissingExecutable);
  open_splash();
  show_state();
  EXPECT_EQ(item_text(), "状态：异常");
  EXPECT_EQ(tooltip(), "Tarnwick · 异常");
  const auto scripts = splash_scripts();
  // One script from the build and one from show_state.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(
      scripts.back(),
      kCall +
          "\"启动失败\", \"找不到随包分发的服务程序。常见原因：安装包下载不完整、解压时漏了文件、"
          "被杀毒软件隔离。建议重新下载安装包并安装。\", "
          "\"未找到 tarnwick 可执行文件。已尝试：\\n  - /a/tarnwick\", true, true);");
}

// The error flag follows the recorded failure, not the phase: Failed without a failure gives a
// null hint and false, while the retry flag is still true because no server runs.
TEST_F(SplashTest, FailedPhaseWithoutFailureKeepsTheAccentColour) {
  open_splash();
  supervisor_->set_state(Phase::Failed, "启动失败", "控制台地址无效");
  show_state();
  EXPECT_EQ(splash_scripts().back(),
            kCall + "\"启动失败\", null, \"控制台地址无效\", false, true);");

  // A later state without detail or failure clears both on the page.
  supervisor_->set_state(Phase::Starting, std::string(kStartingHeadline), std::nullopt);
  // Applies the view straight to the window, without going through Windows::show.
  apply_status_to(supervisor_->view(), *shell_->window("splash"));
  EXPECT_EQ(splash_scripts().back(), kCall + "\"正在启动 Tarnwick…\", null, null, false, false);");
}

// The page's 重试 is offered exactly while the server failed or stopped and
// none of ours runs, and only then does it restart: a console or login that
// failed beside a running server keeps that server. A click that lands after
// the state moved on changes nothing.
TEST_F(SplashTest, RetryIsOfferedAndHeardOnlyWhenNoServerRunsAfterAFailureOrStop) {
  open_splash();
  struct Case {
    Phase phase;
    bool server_runs;
    bool offered;
  };
  for (const Case c : {Case{Phase::Starting, false, false}, Case{Phase::Running, true, false},
                       Case{Phase::Stopped, false, true}, Case{Phase::Failed, false, true},
                       Case{Phase::Failed, true, false}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.phase) << " " << c.server_runs);
    if (c.server_runs) {
      // A sleeping process plays the running server. It only has to outlive one pass, and
      // kill_child ends it long before the 60 seconds are up.
      const std::string args[] = {"60"};
      auto sleeper = platform::ChildProcess::spawn("/bin/sleep", args, STDERR_FILENO);
      ASSERT_TRUE(sleeper) << sleeper.error().text();
      supervisor_->locked([&](Inner& in) {
        in.child = std::make_shared<platform::ChildProcess>(std::move(*sleeper));
      });
    }
    supervisor_->set_state(c.phase, "状态", std::nullopt);
    show_state();
    // The retry flag is the last argument, so the script's ending is enough to check it.
    EXPECT_TRUE(splash_scripts().back().ends_with(c.offered ? ", true);" : ", false);"));
    const auto before = supervisor_->generation();
    // Fired in every case, even where the page was told not to offer it, which is how a late click
    // looks to the supervisor.
    ASSERT_TRUE(shell_->fire_page_action("splash", platform::PageAction::Retry));
    // Lets work queued by the click finish before the generation is read.
    shell_->drain();
    // A restart kills (one step) and launches again (another); the launch
    // fails here, with no server to find.
    EXPECT_EQ(supervisor_->generation(), c.offered ? before + 1 : before);
    if (c.offered) {
      EXPECT_EQ(supervisor_->locked([](const Inner& in) { return in.failure; }),
                Failure::MissingExecutable);
    }
    const bool kept = supervisor_->locked([](const Inner& in) { return in.child != nullptr; });
    EXPECT_EQ(kept, c.server_runs) << "a refused 重试 leaves the server running";
    // Ends the sleeper so that the next case starts without a child.
    supervisor_->kill_child();
  }
}

TEST_F(SplashTest, MissingTrayIconOnlySkipsTheTooltip) {
  // Uses its own shell because the fixture's already has a tray icon; this one has the status item
  // alone.
  auto shell = FakeShell::create();
  platform::App app = shell;
  auto item = shell->make_item("status", "状态：启动中…", false);
  auto [supervisor, windows] = rig::wire(app, {}, fail("none"), *item);
  supervisor->locked([](Inner& inner) { inner.phase = Phase::Stopped; });
  windows->show(supervisor->view());
  EXPECT_EQ(shell->item_record("status")->text, "状态：已停止");
}

TEST_F(SplashTest, UpdateFromAWorkerThread) {
  open_splash();
  std::thread reader([&] {
    // A fatal assertion in here leaves only the lambda; the test body carries on after join.
    ASSERT_FALSE(shell_->is_main_thread());
    supervisor_->locked([](Inner& inner) {
      inner.phase = Phase::Running;
      inner.addr = "127.0.0.1:8080";
      inner.status = "运行中";
    });
    show_state();
  });
  reader.join();
  // Updates made off the main thread may still be queued for it, so they are drained before
  // anything is read.
  shell_->drain();
  EXPECT_EQ(item_text(), "状态：运行中 · 127.0.0.1:8080");
  EXPECT_EQ(tooltip(), "Tarnwick · 运行中 · 127.0.0.1:8080");
  // The page gets inner.status as its headline, while the address appears only in the item and the
  // tooltip.
  EXPECT_EQ(splash_scripts().back(), kCall + "\"运行中\", null, null, false, false);");
  EXPECT_EQ(shell_->window_history("splash").size(), 1u);
}

}  // namespace
}  // namespace tarnwick::supervisor
