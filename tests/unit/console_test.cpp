/*
 * Drives the supervisor's window part against a fake shell that records windows, navigations,
 * close requests, scripts and Dock icon changes, so the tests need no toolkit. A test writes what
 * the server announced straight into the supervisor's locked state, runs a window operation as a
 * main-thread task, and drains the shell so that posted work and close requests take effect before
 * it checks anything. It then compares the shell's records with the supervisor's phase, status and
 * detail. Table tests replace shell and app and call make() again for each row, in that order,
 * because make() wires the supervisor to the shell in use at that time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "supervisor/process/inner.h"
#include "supervisor/process/monitor.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/splash.h"
#include "supervisor/windows/status_script.h"
#include "supervisor/windows/windows.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/supervisor_rig.h"
#include "url/url.h"

namespace tarnwick::supervisor {
namespace {

using platform::ActivationPolicy;
using testing::FakeShell;

// Compared whole with the detail shown when the admin login is asked for before a login link was
// announced.
constexpr const char* kLoginNotReady = "桌面自动登录尚未就绪（未收到 desktop-login 事件）";

// The addresses a server can announce: the first-start setup link, the login link and the
// listening address. announce() copies all three, so a member left empty clears what an earlier
// call had set.
struct Announced {
  std::optional<std::string> bootstrap;
  std::optional<std::string> login;
  std::optional<std::string> addr;
};

// Holds one supervisor with its windows on one fake shell, and the helpers that stand in for the
// server and the event loop.
class Console : public ::testing::Test {
 protected:
  // Wires a new supervisor and new windows to the current app, replacing the earlier pair. A test
  // that swaps the shell must set app to it before calling this, or the code would go on using the
  // old shell.
  void make(bool hidden = false) {
    config::AppConfig config;
    config.data_root = dir.path();
    config.start_hidden = hidden;
    // Stands for the tray's status line; tests read its text back through the id "status".
    auto item = shell->make_item("status", "状态：启动中…", false);
    auto shown = rig::wire(app, config, dir.path() / "tarnwick", *item);
    supervisor = shown.supervisor;
    windows = shown.windows;
  }
  void SetUp() override { make(); }

  // Writes the addresses and the phase under one lock, so no reader sees half of them. The windows
  // are not told: a test that wants them to react calls one of their operations afterwards.
  void announce(const Announced& a, Phase phase = Phase::Starting) {
    supervisor->locked([&](Inner& inner) {
      inner.bootstrap_url = a.bootstrap;
      inner.login_url = a.login;
      inner.addr = a.addr;
      inner.phase = phase;
    });
  }
  // Runs a main-thread body the way the event loop would, then lets queued
  // close requests happen.
  void on_main(void (Windows::*body)()) {
    shell->run_sync([&] { (*windows.*body)(); });
    shell->drain();
  }
  // The same for free functions that take the supervisor, such as on_running_now; the type of the
  // function pointer picks the overload.
  void on_main(void (*body)(const Supervisor::Ptr&)) {
    shell->run_sync([&] { body(supervisor); });
    shell->drain();
  }
  void open_splash() {
    shell->run_sync([&] { windows->ensure_splash(); });
  }
  // False once a window is gone, while window_record() still answers for a closed one. Tests use
  // the two together to see how a window went.
  bool alive(const std::string& label) { return shell->window(label) != nullptr; }
  // Copies four fields out under the lock so they can be checked without it. The other members of
  // the result keep their defaults, so its addresses say nothing about the supervisor's.
  Inner state() {
    return supervisor->locked([](const Inner& inner) {
      Inner copy;
      copy.status = inner.status;
      copy.detail = inner.detail;
      copy.phase = inner.phase;
      copy.failure = inner.failure;
      return copy;
    });
  }
  // The address the console was built with; later moves are in the record's navigations instead.
  // The console must have been opened before, as the record is dereferenced.
  std::string console_url() { return shell->window_record("main")->desc.content.url; }

  testing::TempDir dir;
  std::shared_ptr<FakeShell> shell = FakeShell::create();
  // The same object as shell, seen through the interface the window code uses; shell gives the
  // tests its records and switches.
  platform::App app = shell;
  Supervisor::Ptr supervisor;
  Windows::Ptr windows;
};

// The setup link comes before the login link, and that before the bare listening address, which
// becomes an http address with the path "/".
TEST_F(Console, OpensOnTheBestAnnouncedAddress) {
  struct Case {
    Announced announced;
    std::string expected;
  };
  // In the last row the parser lowers the scheme and resolves "/a/../setup" to "/setup", so the
  // window gets a different string from the one announced.
  const Case cases[] = {
      {{"http://127.0.0.1:8080/setup?t=1", "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"},
       "http://127.0.0.1:8080/setup?t=1"},
      {{std::nullopt, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"},
       "http://127.0.0.1:8080/login?t=2"},
      {{std::nullopt, std::nullopt, "127.0.0.1:8080"}, "http://127.0.0.1:8080/"},
      {{std::nullopt, std::nullopt, "[::1]:9000"}, "http://[::1]:9000/"},
      // The window loads the parser's serialisation of the address.
      {{"HTTP://127.0.0.1:8080/a/../setup?t=1", std::nullopt, std::nullopt},
       "http://127.0.0.1:8080/setup?t=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    shell = FakeShell::create();
    app = shell;
    // SetUp() already wired a supervisor, but to the shell that was just replaced.
    make();
    open_splash();
    announce(c.announced, Phase::Running);
    on_main(&Windows::open_console_now);

    const auto record = shell->window_record("main");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->desc.content.kind, platform::Content::Kind::External);
    EXPECT_EQ(record->desc.content.url, c.expected);
    EXPECT_EQ(record->desc.title, "Tarnwick");
    EXPECT_EQ(record->desc.width, 1280);
    EXPECT_EQ(record->desc.height, 840);
    EXPECT_TRUE(record->desc.resizable);
    EXPECT_GE(record->focused, 1);
    EXPECT_TRUE(record->alive);
    EXPECT_FALSE(alive("splash")) << "the splash gives way to the console";
    // The splash goes by one close request, and its record outlives it.
    EXPECT_EQ(shell->window_record("splash")->close_requests, 1);
    EXPECT_EQ(shell->activation_policies(), std::vector{ActivationPolicy::Regular});
  }
}

TEST_F(Console, OpeningAgainOnlyRaisesTheConsole) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  // The first opening may count as showing and reviving too, so the checks below compare with
  // these values and not with zero.
  const int shown = shell->window_record("main")->shown;
  const int revived = shell->window_record("main")->revived;
  // A newer announcement does not move an open console.
  announce({"http://127.0.0.1:8080/setup?t=1", std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);

  // One entry in the history means that no second window was built; the label alone could not
  // tell.
  EXPECT_EQ(shell->window_history("main").size(), 1u);
  const auto record = shell->window_record("main");
  EXPECT_EQ(record->shown, shown + 1);
  EXPECT_EQ(record->revived, revived + 1) << "raising also brings back a dead page";
  EXPECT_EQ(record->desc.content.url, "http://127.0.0.1:8080/");
  EXPECT_TRUE(record->navigations.empty());
  EXPECT_EQ(shell->activation_policies().size(), 1u);
}

// The server prints its address, then, a moment later, its first-start
// link: the console that opened on the address follows the better link while
// it still shows the page it opened on, and only then.
TEST_F(Console, FollowsALinkAnnouncedAfterItOpenedWhileOnItsFirstPage) {
  const std::string addr = "127.0.0.1:8080";
  const std::string login = "http://127.0.0.1:8080/login?t=2";
  const std::string setup = "http://127.0.0.1:8080/setup?t=1";
  // Does what the server's output leads to: the new addresses go into the state, then the windows
  // are told with the supervisor's view of it.
  const auto report = [&](const Announced& a) {
    announce(a, Phase::Running);
    shell->run_sync([&] { windows->announced(supervisor->view()); });
    shell->drain();
  };
  const auto navigations = [&] { return shell->window_record("main")->navigations; };

  announce({std::nullopt, std::nullopt, addr}, Phase::Running);
  on_main(&Windows::open_console_now);
  report({std::nullopt, std::nullopt, addr});
  EXPECT_TRUE(navigations().empty()) << "the same news again";
  report({std::nullopt, login, addr});
  report({setup, login, addr});
  // The first-start link used up: what is left is a lesser one.
  report({std::nullopt, login, addr});
  report({"not an address", login, addr});
  // Traced through the reports: the login link beats the address and is followed, then the setup
  // link beats the login link. With the setup link gone only a lesser link is left, and a setup
  // link that does not parse is no target, so neither moves the console.
  EXPECT_EQ(navigations(), (std::vector<std::string>{login, setup}));
  EXPECT_EQ(shell->window_history("main").size(), 1u);

  struct Case {
    const char* name;
    std::function<void()> between;  // after the console opened on the address
  };
  // Three ways for the console to leave its first page. After each, the better link reported below
  // must move nothing.
  const Case cases[] = {
      {"the user went on", [&] { shell->user_moves_on("main"); }},
      {"the user sent it to the login link",
       [&] {
         announce({std::nullopt, login, addr}, Phase::Running);
         on_main(&Windows::admin_login_now);
       }},
      {"a restart",
       [&] {
         // The restart closes the console. The record of the closed window stays readable, which
         // lets the check below see that nothing was sent to it.
         shell->run_sync([&] { windows->restarting(supervisor->view(), {}); });
         shell->drain();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell = FakeShell::create();
    app = shell;
    make();
    announce({std::nullopt, std::nullopt, addr}, Phase::Running);
    on_main(&Windows::open_console_now);
    c.between();
    // Taken after the step above, since the row with the login link adds a navigation of its own
    // there.
    const auto before = shell->window_record("main")->navigations;
    report({setup, login, addr});
    EXPECT_EQ(shell->window_record("main")->navigations, before);
  }
}

// The window opens on the setup link but must treat all announced addresses as the server's own,
// as the server may send the user from one to another. Here they differ in host (localhost) or
// port (9090).
TEST_F(Console, IsAConsoleOnEveryOriginTheServerAnnounced) {
  announce({"http://localhost:8080/setup?t=1", "http://127.0.0.1:9090/login?t=2", "127.0.0.1:8080"},
           Phase::Running);
  on_main(&Windows::open_console_now);

  const auto record = shell->window_record("main");
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->console_origins) << "the console window gets the console's web behaviour";
  // The order is fixed: the listening address made into a URL, the setup link, then the login
  // link.
  EXPECT_EQ(*record->console_origins,
            (std::vector<std::string>{"http://127.0.0.1:8080/", "http://localhost:8080/setup?t=1",
                                      "http://127.0.0.1:9090/login?t=2"}));
}

// Asks for the console with no address known. The result depends on the phase and on whether a
// detail already explains the state.
TEST_F(Console, WithoutAnAddressExplainsOnlyWhatIsNotAlreadyExplained) {
  // The log path in the text comes from the data root, which is the temporary folder here.
  const std::string no_address = "尚未获知监听地址（未收到 listening 事件）\n\n日志：" +
                                 (dir.path() / "tarnwick.log").string();
  struct Case {
    const char* name;
    Phase phase;
    std::optional<std::string> detail;
    Phase expected_phase;
    std::optional<std::string> expected_detail;
  };
  const Case cases[] = {
      // A normal start: the splash shows the progress, nothing changes.
      {"starting", Phase::Starting, std::nullopt, Phase::Starting, std::nullopt},
      {"starting with detail", Phase::Starting, "x", Phase::Starting, "x"},
      {"running, no detail", Phase::Running, std::nullopt, Phase::Failed, no_address},
      {"stopped, no detail", Phase::Stopped, std::nullopt, Phase::Failed, no_address},
      // An earlier explanation stays.
      {"stopped with detail", Phase::Stopped, "tarnwick 已退出", Phase::Stopped, "tarnwick 已退出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = FakeShell::create();
    app = shell;
    make();
    // "before" is a marker: a row that must change nothing still has it afterwards, while a row
    // that fails gets the failure status in its place.
    supervisor->set_state(c.phase, "before", c.detail);
    on_main(&Windows::open_console_now);

    const auto after = state();
    EXPECT_EQ(after.phase, c.expected_phase);
    EXPECT_EQ(after.detail, c.expected_detail);
    EXPECT_EQ(after.status, c.expected_phase == c.phase ? "before" : "启动失败");
    EXPECT_FALSE(after.failure);
    EXPECT_FALSE(shell->window_record("main"));
    // The test opened no splash itself; asking for the console brought it up, whether or not the
    // state changed.
    EXPECT_TRUE(alive("splash"));
    // The status item must follow the phase expected for the row; with no address known, none is
    // given to state_word.
    EXPECT_EQ(shell->item_record("status")->text,
              "状态：" + state_word(c.expected_phase, std::nullopt));
  }
}

TEST_F(Console, InvalidTargetLeavesTheSplashExplainingIt) {
  // 99999 lies above 65535, the highest port, so the parser refuses the address.
  const std::string target = "http://127.0.0.1:99999/";
  const auto parsed = tarnwick::url::parse_absolute_url(target);
  ASSERT_FALSE(parsed) << "the fixture needs an address the parser refuses";
  open_splash();
  announce({target, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);

  const auto after = state();
  EXPECT_EQ(after.phase, Phase::Failed);
  EXPECT_EQ(after.status, "启动失败");
  // The detail quotes the address as announced and the parser's own error, which is why the test
  // parses the address itself first.
  EXPECT_EQ(after.detail, "控制台地址非法 " + target + "：" + parsed.error());
  EXPECT_FALSE(after.failure);
  EXPECT_FALSE(shell->window_record("main"));
  EXPECT_TRUE(alive("splash"));
  // The splash is closed only for a console that really opened; here it has to stay to show the
  // failure.
  EXPECT_EQ(shell->window_record("splash")->close_requests, 0);
  EXPECT_TRUE(shell->activation_policies().empty());
}

TEST_F(Console, WindowThatCannotBeBuiltIsExplained) {
  open_splash();
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  // Switched on after the splash was built, so the console's window is the one refused.
  shell->fail_build = true;
  on_main(&Windows::open_console_now);

  const auto after = state();
  EXPECT_EQ(after.phase, Phase::Failed);
  EXPECT_EQ(after.detail, "打开控制台窗口失败：window build refused");
  EXPECT_FALSE(alive("main"));
  EXPECT_TRUE(alive("splash"));
  // No Dock icon without a console window: the change must come after a successful build.
  EXPECT_TRUE(shell->activation_policies().empty());
}

// The phase becomes Failed although the server runs, because the splash and the status item show
// their explanation from it. The open console stays on its page.
TEST_F(Console, AdminLoginBeforeALoginLinkFailsEvenWhileRunning) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  on_main(&Windows::admin_login_now);

  const auto after = state();
  EXPECT_EQ(after.phase, Phase::Failed);
  EXPECT_EQ(after.status, "启动失败");
  EXPECT_EQ(after.detail, kLoginNotReady);
  EXPECT_FALSE(after.failure);
  EXPECT_TRUE(alive("splash"));
  EXPECT_TRUE(shell->window_record("main")->navigations.empty());
  EXPECT_EQ(shell->item_record("status")->text, "状态：异常");
}

// With no console open, the admin login makes the same choice as opening it: in the second row the
// setup link wins over the login link. The window is built on the address at once, so no
// navigation is recorded.
TEST_F(Console, AdminLoginWithTheConsoleClosedOpensIt) {
  struct Case {
    Announced announced;
    std::string expected;
  };
  const Case cases[] = {
      {{std::nullopt, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"},
       "http://127.0.0.1:8080/login?t=2"},
      {{"http://127.0.0.1:8080/setup?t=1", "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"},
       "http://127.0.0.1:8080/setup?t=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    shell = FakeShell::create();
    app = shell;
    make();
    announce(c.announced, Phase::Running);
    on_main(&Windows::admin_login_now);
    ASSERT_TRUE(alive("main"));
    EXPECT_EQ(console_url(), c.expected);
    EXPECT_TRUE(shell->window_record("main")->navigations.empty());
  }
}

// An open console is sent to the login link and raised once. It is neither rebuilt nor does the
// phase change.
TEST_F(Console, AdminLoginSendsAnOpenConsoleToTheLoginLink) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  // Opening the console already gave it the focus, so the check below counts from here.
  const int focused = shell->window_record("main")->focused;
  announce({std::nullopt, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::admin_login_now);

  const auto record = shell->window_record("main");
  EXPECT_EQ(record->navigations, std::vector<std::string>{"http://127.0.0.1:8080/login?t=2"});
  EXPECT_EQ(record->focused, focused + 1);
  EXPECT_EQ(shell->window_history("main").size(), 1u);
  EXPECT_EQ(state().phase, Phase::Running);
}

TEST_F(Console, AdminLoginWithAnInvalidLinkIsExplained) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  // A relative address has no scheme, so the parser refuses it and the console stays where it is.
  const std::string link = "login?t=2";
  const auto parsed = tarnwick::url::parse_absolute_url(link);
  ASSERT_FALSE(parsed);
  announce({std::nullopt, link, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::admin_login_now);

  EXPECT_EQ(state().detail, "自动登录地址非法 " + link + "：" + parsed.error());
  EXPECT_EQ(state().phase, Phase::Failed);
  EXPECT_TRUE(shell->window_record("main")->navigations.empty());
  EXPECT_TRUE(alive("splash"));
}

// Started hidden, the console waits for the tray; on a desktop without a
// tray it opens, as nothing else could open it.
TEST_F(Console, HealthyServerStartedHiddenOpensTheConsoleOnlyWithoutATray) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    shell = FakeShell::create();
    app = shell;
    shell->system_tray = tray;
    make(/*hidden=*/true);
    // The phase is left at Starting, so the Running checked below is the work of on_running_now.
    announce({std::nullopt, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"});
    on_main(&on_running_now);

    const auto after = state();
    EXPECT_EQ(after.phase, Phase::Running);
    EXPECT_EQ(after.status, "运行中");
    EXPECT_FALSE(after.detail);
    // With a tray no console may exist, without one it must, so the expected value is the opposite
    // of tray.
    EXPECT_EQ(shell->window_record("main").has_value(), !tray);
    if (!tray) {
      EXPECT_EQ(console_url(), "http://127.0.0.1:8080/login?t=2");
    }
    EXPECT_FALSE(shell->window_record("splash"));
    // Once the server runs, the item's text carries the listening address as well.
    EXPECT_EQ(shell->item_record("status")->text, "状态：运行中 · 127.0.0.1:8080");
  }
}

// Every start readies the console while the server starts: the engine and
// its profile always, a view of the console's size when the console will
// open by itself (not in a hidden start with a tray, unless a restart closed
// one the user had open). A stop lets the view go.
TEST_F(Console, EveryStartReadiesTheConsoleAndAStopLetsItsViewGo) {
  using Preparation = FakeShell::ConsolePreparation;
  struct Case {
    const char* name;
    bool hidden;
    bool tray;
    bool reopen;  // a restart closed an open console first
    bool view;
  } cases[] = {
      {"shown", false, true, false, true},
      {"hidden with a tray", true, true, false, false},
      {"hidden without a tray", true, false, false, true},
      {"hidden with a tray, console closed by a restart", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = FakeShell::create();
    app = shell;
    shell->system_tray = c.tray;
    make(c.hidden);
    // restarting() closes the open console and remembers that there was one. That is why the start
    // after it readies a view even though it is hidden and has a tray.
    if (c.reopen) {
      announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
      on_main(&Windows::open_console_now);
      shell->run_sync([&] { windows->restarting(supervisor->view(), {}); });
      shell->drain();
    }
    shell->run_sync([&] { windows->starting(supervisor->view()); });
    // Exactly one preparation for each start. In the hidden start with a tray it is still
    // recorded, with its view flag false.
    EXPECT_EQ(shell->console_preparations(),
              (std::vector<Preparation>{{c.view, kConsoleWidth, kConsoleHeight}}));
    EXPECT_EQ(shell->released_console_preparations(), 0);
    shell->run_sync([&] { windows->stopped(supervisor->view()); });
    EXPECT_EQ(shell->released_console_preparations(), 1);
  }
}

// The splash shows the start once what was queued at the start has run; a
// server that answered meanwhile has its console opened first, and no splash
// comes up for a start that is over.
TEST_F(Console, TheSplashShowsTheStartUnlessTheServerAnsweredFirst) {
  shell->run_sync([&] {
    windows->starting(supervisor->view());
    // Checked inside the task: starting() has only queued the splash, which comes up when the
    // shell drains.
    EXPECT_FALSE(alive("splash")) << "built before what was queued";
  });
  shell->drain();
  EXPECT_TRUE(alive("splash"));
  EXPECT_FALSE(alive("main"));

  shell = FakeShell::create();
  app = shell;
  make();
  shell->run_sync([&] {
    // The server's answer, queued while the start is being reported (the
    // console is readied in the report, which takes a while).
    ASSERT_TRUE(shell->post_to_main_thread([&] {
      // Runs as a posted task, already on the main thread, so the body is called directly. It was
      // queued before starting() and so runs ahead of the splash that starting() queues.
      announce({std::nullopt, std::nullopt, "127.0.0.1:8080"});
      on_running_now(supervisor);
    }));
    windows->starting(supervisor->view());
  });
  shell->drain();
  EXPECT_TRUE(alive("main"));
  // The history is checked, not alive(): a splash that was built and closed again would also be
  // gone by now.
  EXPECT_TRUE(shell->window_history("splash").empty()) << "a splash came after the console";
}

TEST_F(Console, FirstStartNamesTheSetupLinkAndOpensIt) {
  const std::string link = "http://127.0.0.1:8080/setup?token=abc";
  open_splash();
  // A detail left from an earlier failure goes away.
  supervisor->set_state(Phase::Starting, "正在启动 Tarnwick…", "old");
  announce({link, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"});
  on_main(&on_running_now);

  const auto after = state();
  EXPECT_EQ(after.phase, Phase::Running);
  EXPECT_EQ(after.status, "首次启动：请设置 admin 口令");
  EXPECT_EQ(after.detail,
            "正在打开设置页：" + link +
                "\n\n设置口令后即进入控制台；引导链接只在本次进程内有效，重启会重新签发。");
  EXPECT_EQ(console_url(), link);
  EXPECT_FALSE(alive("splash"));

  // The setup link is still set on this second call, so the first-start status stays. It gives way
  // to the plain running status, without a detail, once the link is cleared below.
  on_main(&on_running_now);  // the plain case clears the detail
  EXPECT_EQ(state().status, "首次启动：请设置 admin 口令") << "the link is still known";
  supervisor->locked([](Inner& inner) { inner.bootstrap_url.reset(); });
  on_main(&on_running_now);
  EXPECT_EQ(state().status, "运行中");
  EXPECT_FALSE(state().detail);
}

TEST_F(Console, ClosingTheConsoleTakesTheDockIconAway) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  shell->close_window("main");
  // The full list in call order: the icon appears with the console and goes when the console was
  // the last window.
  EXPECT_EQ(shell->activation_policies(),
            (std::vector{ActivationPolicy::Regular, ActivationPolicy::Accessory}));

  // The next open builds a fresh console and shows the Dock icon again.
  on_main(&Windows::open_console_now);
  EXPECT_EQ(shell->window_history("main").size(), 2u);
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Regular);
}

// After a quick restart the old console's frame may go only once the new
// console is open: the Dock icon stays while a console is left.
TEST_F(Console, AnOldConsoleGoingAfterTheNewOneOpenedLeavesTheDockIcon) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  // Splits the end of a window in two: it is closed now, and the shell reports it destroyed in a
  // later step.
  shell->destroy_later = true;
  // Closing and opening share one task, so the new console stands before the old one's end is
  // reported.
  shell->run_sync([&] {
    shell->destroy_now("main");  // closed; its Destroyed comes later
    windows->open_console_now();
  });
  shell->drain();
  EXPECT_TRUE(alive("main"));
  EXPECT_EQ(shell->window_history("main").size(), 2u);
  // Code that dropped the icon at each reported end would leave Accessory here, even with the new
  // console open.
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Regular);

  // The last console going takes the icon with it.
  shell->close_window("main");
  shell->drain();
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Accessory);
}

// Windows the console's pages open are console windows too: the Dock icon
// stays while any is open, the shell's own closes take them with the
// console, and asking for the console builds it again beside them.
TEST_F(Console, WindowsThePageOpenedLiveAsConsoleWindows) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  const auto first = shell->open_from("main");
  const auto second = shell->open_from("main");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "console-1");
  // A window opened by a page gets the same list of origins as the console, so the same addresses
  // count as the server's own in it.
  EXPECT_EQ(shell->window_record(*first)->console_origins,
            shell->window_record("main")->console_origins);
  shell->run_sync([&] {
    const auto open = windows->console_windows();
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open.front()->label(), "main") << "the console first";
  });

  shell->close_window("main");
  // Still the one entry from the first opening; closing "main" with two other windows open adds
  // nothing.
  EXPECT_EQ(shell->activation_policies(), std::vector{ActivationPolicy::Regular})
      << "the Dock icon stays while a window the page opened is open";
  on_main(&Windows::open_console_now);
  EXPECT_EQ(shell->window_history("main").size(), 2u) << "the console is built again";
  EXPECT_TRUE(alive(*first) && alive(*second));

  // A restart closes them all on the shell's own account, each once, and
  // reopens only the console.
  bool closed = false;
  shell->run_sync([&] {
    windows->restarting(supervisor->view(), {});
    // Read in the same task, while the closes are still under way. After the drain it has to be
    // false again, as checked below, or a close by the user would pass for the shell's own.
    closed = windows->closing_own_window();
  });
  shell->drain();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(alive("main") || alive(*first) || alive(*second));
  // "main" was built twice by now, and the record is that of the newer one, which is why one
  // request is right for it as well.
  for (const auto& label : {std::string("main"), *first, *second})
    EXPECT_EQ(shell->window_record(label)->close_requests, 1) << label;
  EXPECT_FALSE(windows->closing_own_window());
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Accessory);
  // The server answers after the restart: the console returns, while the windows its pages had
  // opened do not.
  on_main(&on_running_now);
  EXPECT_TRUE(alive("main"));
  EXPECT_FALSE(alive(*first) || alive(*second));

  // The last window going takes the icon, whichever it is.
  const auto third = shell->open_from("main");
  ASSERT_TRUE(third);
  // The console goes first this time, so that the window left over is the one the page opened.
  shell->close_window("main");
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Regular);
  shell->close_window(*third);
  EXPECT_EQ(shell->activation_policies().back(), ActivationPolicy::Accessory);
  shell->run_sync([&] { EXPECT_TRUE(windows->console_windows().empty()); });
}

// A restart whose launch fails at once reports the stop in the same task,
// while the windows its restart closed are still going: none is asked twice,
// and a console built after them is closed again by the next stop.
TEST_F(Console, AStopRightAfterARestartAsksNoWindowTwice) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  const auto opened = shell->open_from("main");
  ASSERT_TRUE(opened);
  // Both calls run in one task with no drain between them, so stopped() still finds the windows
  // restarting() asked to close.
  shell->run_sync([&] {
    windows->restarting(supervisor->view(), {});
    windows->stopped(supervisor->view());
  });
  shell->drain();
  for (const auto& label : {std::string("main"), *opened}) {
    EXPECT_FALSE(alive(label)) << label;
    EXPECT_EQ(shell->window_record(label)->close_requests, 1) << label;
  }

  on_main(&Windows::open_console_now);
  ASSERT_TRUE(alive("main"));
  // The new console shares the label "main" with the one closed before. It must still be asked, so
  // the note that a window was already asked may not outlive that window.
  shell->run_sync([&] { windows->stopped(supervisor->view()); });
  shell->drain();
  EXPECT_FALSE(alive("main"));
  EXPECT_EQ(shell->window_record("main")->close_requests, 1);
}

// Calls the operations from worker threads. They post their work, which runs when this thread
// drains the shell; joining the worker first makes sure that the work is queued by then.
TEST_F(Console, PostingOperationsRunTheirBodiesOnTheMainThread) {
  announce({std::nullopt, "http://127.0.0.1:8080/login?t=2", "127.0.0.1:8080"});
  std::thread worker([&] { supervisor->on_running(supervisor->generation()); });
  worker.join();
  shell->drain();
  ASSERT_TRUE(alive("main"));
  EXPECT_EQ(console_url(), "http://127.0.0.1:8080/login?t=2");

  std::thread again([&] {
    windows->open_console();
    // open_console finds the console open and only raises it, then admin_login sends it to the
    // login link. Hence one window and one navigation, though the address is the one it opened on.
    windows->admin_login();
  });
  again.join();
  shell->drain();
  EXPECT_EQ(shell->window_history("main").size(), 1u);
  EXPECT_EQ(shell->window_record("main")->navigations,
            std::vector<std::string>{"http://127.0.0.1:8080/login?t=2"});
}

// None of the console's failure rows has a failure kind; one left from an
// earlier failure must not keep its hint and colour on the splash.
TEST_F(Console, FailuresClearAFailureKindLeftFromBefore) {
  struct Case {
    const char* name;
    Announced announced;
    Phase phase;
    // Opens a console on the listening address first, before the row's own addresses are
    // announced.
    bool console_open;
    bool fail_build;
    void (Windows::*body)();
    std::string detail_start;
  } cases[] = {
      {"login not ready",
       {},
       Phase::Running,
       false,
       false,
       &Windows::admin_login_now,
       "桌面自动登录尚未就绪"},
      {"invalid login link",
       {std::nullopt, "login?t=2", "127.0.0.1:8080"},
       Phase::Running,
       true,
       false,
       &Windows::admin_login_now,
       "自动登录地址非法 "},
      {"no address",
       {},
       Phase::Running,
       false,
       false,
       &Windows::open_console_now,
       "尚未获知监听地址"},
      {"invalid target",
       {"http://127.0.0.1:99999/", std::nullopt, "127.0.0.1:8080"},
       Phase::Running,
       false,
       false,
       &Windows::open_console_now,
       "控制台地址非法 "},
      {"window refused",
       {std::nullopt, std::nullopt, "127.0.0.1:8080"},
       Phase::Running,
       false,
       true,
       &Windows::open_console_now,
       "打开控制台窗口失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell = FakeShell::create();
    app = shell;
    make();
    if (c.console_open) {
      announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
      on_main(&Windows::open_console_now);
      ASSERT_TRUE(alive("main"));
    }
    // Plants a failure kind from an earlier failure; the operation under test has to clear it.
    supervisor->set_failure(Failure::Exited);
    announce(c.announced, c.phase);
    // Opened before fail_build is set, so that the last row refuses the console's window and not
    // the splash.
    open_splash();
    shell->fail_build = c.fail_build;
    on_main(c.body);

    const auto after = state();
    EXPECT_EQ(after.phase, Phase::Failed);
    ASSERT_TRUE(after.detail);
    EXPECT_TRUE(after.detail->starts_with(c.detail_start)) << *after.detail;
    EXPECT_FALSE(after.failure);
    const auto splash = shell->window_record("splash");
    ASSERT_TRUE(splash);
    ASSERT_FALSE(splash->scripts.empty());
    // Compares the last script sent to the splash whole. A failure kind left over would show here
    // as a different call, even if the state had already been cleared.
    EXPECT_EQ(splash->scripts.back(),
              status_call("启动失败", std::nullopt, after.detail, false, true))
        << "no hint, the accent colour, and 重试 offered";
  }
}

// The rule looks at the parsed scheme: http and https pass. "FILE:" in capitals is refused like
// "file:", and blob: is refused although the address inside it is http.
TEST_F(Console, OnlyWebAddressesAreOpened) {
  struct Case {
    std::string target;
    bool opened;
  } cases[] = {
      {"https://127.0.0.1:8443/setup?t=1", true},
      {"http://localhost:8080/", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/hostname", false},
      {"data:text/html,<h1>x</h1>", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"ftp://127.0.0.1/", false},
      {"ws://127.0.0.1:8080/", false},
      {"blob:http://127.0.0.1:8080/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    shell = FakeShell::create();
    app = shell;
    make();
    // Makes sure the refusal comes from the rule about schemes and not from the parser, which has
    // an error text of its own.
    ASSERT_TRUE(tarnwick::url::parse_absolute_url(c.target))
        << "the fixture needs parsable addresses";
    announce({c.target, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
    on_main(&Windows::open_console_now);
    EXPECT_EQ(alive("main"), c.opened);
    if (c.opened) continue;
    // The address is quoted as the server announced it, capitals included, not as the parser would
    // write it.
    EXPECT_EQ(state().detail, "控制台地址非法 " + c.target + "：不是 http 或 https 地址");
    EXPECT_EQ(state().phase, Phase::Failed);
    EXPECT_TRUE(alive("splash"));
  }

  // A login link is held to the same rule, with the console open.
  shell = FakeShell::create();
  app = shell;
  make();
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::open_console_now);
  const std::string link = "file:///etc/passwd";
  announce({std::nullopt, link, "127.0.0.1:8080"}, Phase::Running);
  on_main(&Windows::admin_login_now);
  // The refused link leaves the open console on its page; only the wording before the link differs
  // from that for the console's address.
  EXPECT_EQ(state().detail, "自动登录地址非法 " + link + "：不是 http 或 https 地址");
  EXPECT_TRUE(shell->window_record("main")->navigations.empty());
}

TEST_F(Console, RunningPostedForAnOlderLaunchIsDropped) {
  announce({std::nullopt, std::nullopt, "127.0.0.1:8080"});
  // Kept from before the restart below. The number tells which launch a message belongs to.
  const std::uint64_t old = supervisor->generation();
  supervisor->locked([](Inner& inner) { inner.generation += 2; });  // a restart came between
  // Reports with the old number, which no longer matches the state. The phase stays Starting and
  // no console opens.
  std::thread([&] { supervisor->on_running(old); }).join();
  shell->drain();
  EXPECT_EQ(state().phase, Phase::Starting);
  EXPECT_EQ(state().status, "正在启动 Tarnwick…");
  EXPECT_FALSE(alive("main"));

  // old + 2 is the current number, so the same call now goes through. This shows that the number
  // alone held the first one back.
  std::thread([&] { supervisor->on_running(old + 2); }).join();
  shell->drain();
  EXPECT_EQ(state().phase, Phase::Running);
  EXPECT_TRUE(alive("main"));
}

}  // namespace
}  // namespace tarnwick::supervisor
