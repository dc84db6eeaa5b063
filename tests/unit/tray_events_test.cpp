// The tray menu's commands, the application's run events and second launches,
// against the fake shell with a real stand-in server where a child matters.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/settings.h"
#include "main/events.h"
#include "main/handover.h"
#include "main/tray.h"
#include "main/windows.h"
#include "platform/icon.h"
#include "platform/process.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/status_script.h"
#include "supervisor/windows/windows.h"
#include "support/fake_backend.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/child_helpers.h"
#include "unit/supervisor_rig.h"

namespace tarnwick::app {
namespace {

namespace child = tarnwick::testing::child;
using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeShell;
using testing::TempDir;

bool gone(pid_t pid) { return pid <= 0 || ::kill(pid, 0) != 0; }

// Settings, the tray menu and a supervisor over the stand-in server, wired as
// start-up wires them, on one fake shell.
class Rig {
 public:
  explicit Rig(prefs::Prefs prefs) {
    ::setenv("FAKE_TARNWICK_SCRIPT", "listen;wait", 1);
    ::unsetenv("FAKE_TARNWICK_STATE_DIR");
    auto owned = std::make_unique<FakeBackend>(prefs.autostart);
    backend = owned.get();
    config::AppConfig config;
    config.data_root = dir.path();
    supervisor::Timing timing;
    timing.poll_interval = 50ms;
    shell->run_sync([&] {
      settings = desktop::Settings::create(dir.path(), std::move(owned), prefs);
      auto built = build_tray_menu(app, *settings);
      ASSERT_TRUE(built) << built.error();
      menu = *built;
      settings->attach_items(menu.autostart, menu.close_to_tray);
      auto shown = supervisor::rig::wire(app, config, std::filesystem::path(FAKE_TARNWICK_PATH),
                                         menu.status, supervisor::rig::no_desktop_apply, timing);
      sup = shown.supervisor;
      windows = shown.windows;
    });
    context = TrayContext{sup, windows, settings, menu.autostart, menu.close_to_tray};
  }
  ~Rig() {
    sup->kill_child();
    shell->drain();
    ::unsetenv("FAKE_TARNWICK_SCRIPT");
  }

  // Starts the server and waits for its child.
  pid_t start_server() {
    sup->start();
    shell->drain();
    pid_t pid = -1;
    EXPECT_TRUE(child::eventually([&] { return (pid = child_pid()) > 0; }));
    return pid;
  }
  pid_t child_pid() {
    return sup->locked([](supervisor::Inner& in) { return in.child ? in.child->pid() : -1; });
  }

  // The user chooses an entry: the shell flips a check item's mark first.
  void choose(const std::string& id) {
    shell->run_sync([&] {
      for (const auto& item : {menu.autostart, menu.close_to_tray}) {
        if (item->id() == id) (void)item->set_checked(!mark(id));
      }
      handle_tray_menu(app, context, id);
    });
    shell->drain();
  }

  bool mark(const std::string& id) const { return shell->item_record(id)->checked; }

  TempDir dir;
  std::shared_ptr<FakeShell> shell = FakeShell::create();
  platform::App app = shell;
  FakeBackend* backend = nullptr;
  std::shared_ptr<desktop::Settings> settings;
  TrayMenu menu;
  std::shared_ptr<supervisor::Supervisor> sup;
  std::shared_ptr<supervisor::Windows> windows;
  TrayContext context;
};

TEST(TrayMenu, EntriesAndIconAreBuiltAsTheUserSeesThem) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "switches on" : "switches off");
    Rig rig({on, on});
    struct Entry {
      const char* id;
      const char* text;
      bool checkable;
    };
    const Entry entries[] = {
        {"status", "状态：启动中…", false},
        {"open", "打开控制台", false},
        {"admin-login", "以管理员自动登录", false},
        {"restart", "重启 Tarnwick", false},
        {"autostart", "开机自启动", true},
        {"close-to-tray", "关闭窗口时最小化到托盘", true},
        {"quit", "退出", false},
    };
    for (const auto& e : entries) {
      SCOPED_TRACE(e.id);
      auto record = rig.shell->item_record(e.id);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->text, e.text);
      EXPECT_EQ(record->enabled, std::string(e.id) != "status")
          << "only the status line is a label";
      EXPECT_EQ(record->checkable, e.checkable);
      if (e.checkable) {
        EXPECT_EQ(record->checked, on) << "the mark starts as the switch";
      }
    }

    rig.shell->run_sync([&] {
      auto made = create_tray_icon(rig.app, rig.menu, rig.sup, rig.windows, rig.settings);
      ASSERT_TRUE(made) << made.error();
    });
    auto tray = rig.shell->tray_record("tarnwick");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->desc.tooltip, "Tarnwick");
    EXPECT_EQ(tray->desc.menu, rig.menu.menu);
    EXPECT_TRUE(tray->desc.menu_on_left_click);
    // The window icon's pixels at every size, in colour on every system: no
    // code of this choice differs on macOS.
    const auto images = platform::app_icon_images();
    ASSERT_EQ(tray->desc.images.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(tray->desc.images[i].width, images[i].width);
      EXPECT_EQ(tray->desc.images[i].pixels, images[i].pixels);
    }

    // Menu events reach the handler.
    ASSERT_TRUE(tray->desc.on_menu);
    rig.shell->run_sync([&] { tray->desc.on_menu(rig.app, "open"); });
    rig.shell->drain();
    EXPECT_EQ(rig.shell->window_history("splash").size(), 1u)
        << "open while starting shows the splash";
  }
}

TEST(TrayMenu, SwitchFlows) {
  struct Case {
    const char* name;
    const char* id;
    bool start = false;         // both switches before the click
    bool refuse_login = false;  // the login facility refuses
    bool block_save = false;    // desktop.toml cannot be replaced
    bool mark_read_fails = false;
    bool went_through = false;  // the refused login change changed the system anyway
    // A failed save leaves the registration as the system took it, though
    // the switch and its mark stay as they were.
    bool registration_changed = false;
    bool expect_switch = false;    // the switch afterwards
    const char* notice = nullptr;  // nullptr: no notice
    const char* hint_prefix = nullptr;
  };
  const Case cases[] = {
      {.name = "autostart on", .id = "autostart", .expect_switch = true},
      {.name = "autostart refused",
       .id = "autostart",
       .refuse_login = true,
       .notice = "开机自启动未生效",
       .hint_prefix = "无法调整开机自启动：写不进去"},
      {.name = "autostart refused, yet registered",
       .id = "autostart",
       .refuse_login = true,
       .went_through = true,
       .expect_switch = true,
       .notice = "开机自启动未生效",
       .hint_prefix = "无法调整开机自启动：写不进去"},
      {.name = "autostart off, save fails",
       .id = "autostart",
       .start = true,
       .block_save = true,
       .registration_changed = true,
       .expect_switch = true,
       .notice = "开机自启动未生效",
       .hint_prefix = "无法写入桌面偏好："},
      {.name = "autostart on, save fails",
       .id = "autostart",
       .block_save = true,
       .registration_changed = true,
       .notice = "开机自启动未生效",
       .hint_prefix = "无法写入桌面偏好："},
      {.name = "close-to-tray off", .id = "close-to-tray", .start = true},
      {.name = "close-to-tray save fails",
       .id = "close-to-tray",
       .block_save = true,
       .notice = "关闭行为未生效",
       .hint_prefix = "无法写入桌面偏好："},
      // The mark cannot be read: the wanted state is off.
      {.name = "unreadable mark", .id = "autostart", .mark_read_fails = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({c.start, c.start});
    if (c.refuse_login) rig.backend->fail_enable = rig.backend->fail_disable = "写不进去";
    rig.backend->flip_despite_failure = c.went_through;
    // A directory where the temporary file of desktop.toml should go.
    if (c.block_save) std::filesystem::create_directory(rig.dir.path() / "desktop.toml.tmp");
    rig.shell->fail_mark_read = c.mark_read_fails;
    const bool autostart = std::string(c.id) == "autostart";

    rig.choose(c.id);
    rig.shell->fail_mark_read = false;

    const bool now = autostart ? rig.settings->autostart() : rig.settings->close_to_tray();
    EXPECT_EQ(now, c.expect_switch);
    EXPECT_EQ(rig.mark(c.id), c.expect_switch) << "the mark shows the switch in effect";
    if (c.registration_changed) {
      EXPECT_EQ(rig.backend->registered, !c.start) << "the registration was not put back";
    } else {
      EXPECT_EQ(rig.backend->registered, rig.settings->autostart())
          << "the system agrees with the launch-at-login switch";
    }
    const bool other = autostart ? rig.settings->close_to_tray() : rig.settings->autostart();
    EXPECT_EQ(other, c.start) << "the other switch is untouched";
    EXPECT_EQ(rig.mark(autostart ? "close-to-tray" : "autostart"), c.start);

    auto notices = rig.shell->window_history("notice");
    if (!c.notice) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].desc.title, "Tarnwick");
    ASSERT_FALSE(notices[0].scripts.empty());
    const std::string& script = notices[0].scripts.back();
    const std::string head = "window.tarnwickSetStatus && window.tarnwickSetStatus(\"" +
                             std::string(c.notice) + "\", \"" + c.hint_prefix;
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  }
}

TEST(TrayMenu, QuitStopsTheServerBeforeAskingToExit) {
  Rig rig({true, true});
  const pid_t server = rig.start_server();
  ASSERT_GT(server, 0);
  std::optional<bool> server_gone_at_request;
  rig.shell->on_exit_request = [&](int) { server_gone_at_request = gone(server); };

  rig.choose("quit");

  EXPECT_EQ(rig.shell->exit_requests(), std::vector<int>{0});
  ASSERT_TRUE(server_gone_at_request);
  EXPECT_TRUE(*server_gone_at_request) << "the exit was requested while the server still ran";
  EXPECT_EQ(supervisor::CHILD_PID.load(), 0);

  // Quitting again with no server left still asks to exit.
  rig.choose("quit");
  EXPECT_EQ(rig.shell->exit_requests(), (std::vector<int>{0, 0}));
}

// 退出 asks the page of every console window, the console last; a page whose
// user stays ends the quit with every window, the shell and the server still
// there, also those whose pages had already agreed.
TEST(TrayMenu, QuitAsksEveryConsoleWindowBeforeClosingAnyAndStayingCancelsIt) {
  Rig rig({true, true});
  const pid_t server = rig.start_server();
  ASSERT_GT(server, 0);
  rig.sup->locked([](supervisor::Inner& in) { in.addr = "127.0.0.1:8080"; });
  rig.shell->run_sync([&] { rig.windows->open_console_now(); });
  const auto first = rig.shell->open_from("main");
  const auto second = rig.shell->open_from("main");
  ASSERT_TRUE(first && second);
  rig.shell->set_stays("main", true);

  rig.choose("quit");
  rig.shell->drain();
  for (const auto& label : {*first, *second, std::string("main")}) {
    ASSERT_NE(rig.shell->window(label), nullptr) << label << " closed by a cancelled quit";
    EXPECT_EQ(rig.shell->window_record(label)->leave_askings, 1) << label;
    EXPECT_EQ(rig.shell->window_record(label)->close_requests, 0) << label;
  }
  EXPECT_TRUE(rig.shell->exit_requests().empty()) << "staying cancels the quit";
  EXPECT_TRUE(child::alive(server));

  rig.shell->set_stays("main", false);
  rig.choose("quit");
  rig.shell->drain();
  EXPECT_EQ(rig.shell->window_record("main")->leave_askings, 2);
  EXPECT_EQ(rig.shell->exit_requests(), std::vector<int>{0});
  EXPECT_TRUE(gone(server));
}

TEST(TrayMenu, OnlyExactIdsAct) {
  Rig rig({true, true});
  const pid_t server = rig.start_server();
  ASSERT_GT(server, 0);
  const auto windows_before = rig.shell->window_history("splash").size();
  for (const char* id :
       {"status", "", "Quit", "quit ", "restart\n", "open-", "autostart2", "tarnwick"}) {
    SCOPED_TRACE(std::string("id '") + id + "'");
    rig.choose(id);
    EXPECT_TRUE(rig.shell->exit_requests().empty());
    EXPECT_EQ(rig.child_pid(), server) << "the server was not restarted or stopped";
    EXPECT_EQ(rig.shell->window_history("splash").size(), windows_before);
    EXPECT_FALSE(rig.shell->window("notice"));
    EXPECT_TRUE(rig.settings->autostart());
    EXPECT_TRUE(rig.settings->close_to_tray());
    EXPECT_TRUE(rig.mark("autostart"));
  }

  rig.choose("restart");
  pid_t relaunched = -1;
  EXPECT_TRUE(child::eventually(
      [&] { return (relaunched = rig.child_pid()) > 0 && relaunched != server; }));
  EXPECT_TRUE(child::eventually([&] { return gone(server); })) << "the old server is stopped";
}

// ---------------------------------------------------------------- run events

// What start-up wires: the handlers of a shell that started, or, after a
// configuration failure, those of the fatal window alone.
enum class Wired { Started, FatalWindow };

class EventsRig : public Rig {
 public:
  explicit EventsRig(bool close_to_tray, Wired wired = Wired::Started)
      : Rig({true, close_to_tray}),
        handlers(wired == Wired::Started ? running_handlers({sup, windows, settings})
                                         : fatal_window_handlers()) {}

  platform::RunEvent deliver(platform::RunEvent event) {
    shell->run_sync([&] { handlers.run_event(app, event); });
    shell->drain();
    return event;
  }

  Handlers handlers;
};

platform::RunEvent exit_requested(std::optional<int> code, bool no_tray = false) {
  platform::RunEvent event;
  event.kind = platform::RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  event.no_tray = no_tray;
  return event;
}

TEST(RunEvents, ExitRequestIsRefusedOnlyWithoutCodeWithCloseToTrayAndASupervisor) {
  struct Case {
    const char* name;
    bool close_to_tray;
    Wired wired;
    std::optional<int> code;
    bool refused;
    bool no_tray = false;
  };
  const Case cases[] = {
      {"last window closed, close to tray", true, Wired::Started, std::nullopt, true},
      {"last window closed, close to tray off", false, Wired::Started, std::nullopt, false},
      {"configuration failed: the fatal window alone", true, Wired::FatalWindow, std::nullopt,
       false},
      {"quit asks with code 0", true, Wired::Started, 0, false},
      {"another code", true, Wired::Started, 3, false},
      {"no tray on the desktop, close to tray", true, Wired::Started, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventsRig rig(c.close_to_tray, c.wired);
    EXPECT_EQ(rig.deliver(exit_requested(c.code, c.no_tray)).refused, c.refused);
  }
}

// Closing the last window asks to exit; when the shell closed it itself (for
// a restart, or to show a stop), the shell lives on whatever the switch says.
TEST(RunEvents, AWindowTheShellClosesItselfNeverEndsTheShell) {
  for (const bool close_to_tray : {false, true}) {
    SCOPED_TRACE(close_to_tray ? "close to tray" : "close to tray off");
    EventsRig rig(close_to_tray);
    rig.sup->locked([](supervisor::Inner& in) {
      in.addr = "127.0.0.1:8080";
      in.phase = supervisor::Phase::Running;
    });
    rig.shell->run_sync([&] { rig.windows->open_console_now(); });
    rig.shell->drain();
    ASSERT_TRUE(rig.shell->window("main"));

    bool refused_while_closing = false;
    rig.shell->run_sync([&] {
      ASSERT_TRUE(rig.windows->close_console_windows());
      // The exit request of the last window comes while it is being closed,
      // also on a desktop without a tray.
      auto request = exit_requested(std::nullopt, /*no_tray=*/close_to_tray);
      rig.handlers.run_event(rig.app, request);
      refused_while_closing = request.refused;
    });
    rig.shell->drain();
    EXPECT_TRUE(refused_while_closing);
    EXPECT_FALSE(rig.shell->window("main"));
    EXPECT_FALSE(rig.windows->closing_own_window()) << "the window is gone";

    // The user's own close follows the switch again; a quit is never refused.
    EXPECT_EQ(rig.deliver(exit_requested(std::nullopt)).refused, close_to_tray);
    rig.shell->run_sync([&] { rig.windows->open_console_now(); });
    rig.shell->drain();
    rig.shell->run_sync([&] {
      ASSERT_TRUE(rig.windows->close_console_windows());
      auto quit = exit_requested(0);
      rig.handlers.run_event(rig.app, quit);
      EXPECT_FALSE(quit.refused);
    });
    rig.shell->drain();
  }
}

TEST(RunEvents, CloseToTrayIsReadAfreshAtEveryRequest) {
  EventsRig rig(true);
  EXPECT_TRUE(rig.deliver(exit_requested(std::nullopt)).refused);
  rig.choose("close-to-tray");  // the user turns it off in the tray
  ASSERT_FALSE(rig.settings->close_to_tray());
  EXPECT_FALSE(rig.deliver(exit_requested(std::nullopt)).refused);
}

TEST(RunEvents, ExitStopsTheServer) {
  EventsRig rig(true);
  const pid_t server = rig.start_server();
  ASSERT_GT(server, 0);
  platform::RunEvent exit;
  exit.kind = platform::RunEvent::Kind::Exit;
  rig.deliver(exit);
  EXPECT_TRUE(gone(server)) << "the server outlives the exit event";
  EXPECT_EQ(rig.child_pid(), -1);
  EXPECT_TRUE(rig.shell->exit_requests().empty());
}

// The application menu's, the Dock's or a logout's quit, even with
// close-to-tray on: the tray's exit path, the server gone before the exit.
TEST(RunEvents, SystemQuitStopsTheServerThenExitsWithZero) {
  EventsRig rig(true);
  const pid_t server = rig.start_server();
  ASSERT_GT(server, 0);
  std::optional<bool> server_gone_at_request;
  rig.shell->on_exit_request = [&](int) { server_gone_at_request = gone(server); };
  platform::RunEvent quit;
  quit.kind = platform::RunEvent::Kind::Quit;
  rig.deliver(quit);
  EXPECT_EQ(rig.shell->exit_requests(), std::vector<int>{0});
  ASSERT_TRUE(server_gone_at_request);
  EXPECT_TRUE(*server_gone_at_request) << "the exit was requested while the server still ran";
  EXPECT_EQ(supervisor::CHILD_PID.load(), 0);

  // After a configuration failure there is no supervisor; the quit still exits.
  EventsRig bare(true, Wired::FatalWindow);
  bare.deliver(quit);
  EXPECT_EQ(bare.shell->exit_requests(), std::vector<int>{0});
}

TEST(RunEvents, ReopenOpensTheConsoleAndOtherEventsDoNothing) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "configuration failed");
    EventsRig rig(true, started ? Wired::Started : Wired::FatalWindow);
    platform::RunEvent ready;
    ready.kind = platform::RunEvent::Kind::Ready;
    rig.deliver(ready);
    EXPECT_TRUE(rig.shell->window_history("splash").empty());

    for (bool visible : {false, true}) {
      platform::RunEvent reopen;
      reopen.kind = platform::RunEvent::Kind::Reopen;
      reopen.has_visible_windows = visible;
      rig.deliver(reopen);
    }
    // While starting, opening the console shows the splash; the second
    // reopen finds it open.
    EXPECT_EQ(rig.shell->window_history("splash").size(), started ? 1u : 0u);
    EXPECT_TRUE(rig.shell->exit_requests().empty());
  }
}

// ---------------------------------------------------------------- second launch

TEST(SecondInstance, HiddenExactlyIsIgnoredAndAnythingElseOpensTheConsole) {
  struct Case {
    std::vector<std::string> args;
    bool opens;
  };
  const Case cases[] = {
      {{"TarnwickApp"}, true},
      {{"TarnwickApp", "--hidden"}, false},
      {{"TarnwickApp", "file.txt", "--hidden", "-v"}, false},
      {{"TarnwickApp", "--Hidden"}, true},
      {{"TarnwickApp", "--HIDDEN"}, true},
      {{"TarnwickApp", "--hidden=1"}, true},
      {{"TarnwickApp", "--hidden "}, true},
      {{"TarnwickApp", " --hidden"}, true},
      {{"TarnwickApp", "-hidden"}, true},
      {{"TarnwickApp", "--hiddenx"}, true},
      {{"TarnwickApp", std::string("--hidden\0x", 10)}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    EventsRig rig(true);
    rig.shell->drain();

    // Hold the main thread: the handler, called on a worker thread as the
    // single-instance facility does, may only post.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    rig.shell->enqueue([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
    std::thread worker(
        [&] { rig.handlers.second_instance(rig.app, c.args, "/somewhere/else", {}); });
    worker.join();
    EXPECT_TRUE(rig.shell->window_history("splash").empty())
        << "a window was built off the main thread";
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    rig.shell->drain();
    EXPECT_EQ(rig.shell->window_history("splash").size(), c.opens ? 1u : 0u);
  }
}

// Without a supervisor the fatal window is all the shell shows: a second
// launch brings it forward, restored, instead of doing nothing.
TEST(SecondInstance, WithoutSupervisorTheFatalWindowComesForward) {
  EventsRig rig(true, Wired::FatalWindow);
  rig.handlers.second_instance(rig.app, {"TarnwickApp"}, "/", {});
  rig.shell->drain();
  EXPECT_TRUE(rig.shell->window_history("splash").empty()) << "nothing to bring forward";

  rig.shell->run_sync([&] { ASSERT_TRUE(show_fatal(rig.app, "无法解析应用数据目录：x")); });
  const auto before = *rig.shell->window_record("splash");
  std::thread([&] {
    rig.handlers.second_instance(rig.app, {"TarnwickApp", "--hidden"}, "/", {});
  }).join();
  rig.shell->drain();
  auto after = *rig.shell->window_record("splash");
  EXPECT_EQ(after.shown + after.focused + after.unminimized,
            before.shown + before.focused + before.unminimized)
      << "a launch at login changes nothing";

  std::thread([&] { rig.handlers.second_instance(rig.app, {"TarnwickApp"}, "/", {}); }).join();
  rig.shell->drain();
  after = *rig.shell->window_record("splash");
  EXPECT_EQ(after.unminimized, before.unminimized + 1);
  EXPECT_EQ(after.shown, before.shown + 1);
  EXPECT_EQ(after.focused, before.focused + 1);
  EXPECT_EQ(rig.shell->window_history("splash").size(), 1u);
}

// The token a second launch brings is what the window it brings forward
// asks the desktop with, once; a launch at login offers none.
TEST(SecondInstance, TheWindowComesForwardWithTheLaunchsActivationToken) {
  EventsRig rig(true, Wired::FatalWindow);
  rig.shell->run_sync([&] { ASSERT_TRUE(show_fatal(rig.app, "无法解析应用数据目录：x")); });
  std::thread([&] {
    rig.handlers.second_instance(rig.app, {"TarnwickApp", "--hidden"}, "/", {"at-login", ""});
    rig.handlers.second_instance(rig.app, {"TarnwickApp"}, "/", {"token-1", ""});
    rig.handlers.second_instance(rig.app, {"TarnwickApp"}, "/", {});
  }).join();
  rig.shell->drain();
  const auto splash = rig.shell->window_record("splash");
  ASSERT_TRUE(splash);
  EXPECT_EQ(splash->focused, 2);
  EXPECT_EQ(splash->activated_with, std::vector<std::string>{"token-1"});
}

TEST(SecondInstance, WhatIsHandedOverWhenTheLaunchCannotBeCarriedWhole) {
  EXPECT_EQ(reduced_launch_args({"TarnwickApp", std::string(70000, 'x'), "--hidden"}),
            std::vector<std::string>{"--hidden"});
  EXPECT_EQ(reduced_launch_args({"TarnwickApp", std::string(70000, 'x'), "--hidden=1"}),
            std::vector<std::string>{});
  EXPECT_EQ(reduced_launch_args({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::app
