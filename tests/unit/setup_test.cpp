// Start-up as the shell runs it, on the fake shell with the stand-in server
// found on PATH: what it makes reaches the handlers it gives back.
#include "main/setup.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/fake_backend.h"
#include "support/fake_shell.h"
#include "support/stand_in.h"
#include "unit/child_helpers.h"
#include "unit/desktop_fixtures.h"

namespace tarnwick::app {
namespace {

namespace child = tarnwick::testing::child;
namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::FakeShell;
using testing::TempDir;
using testing::files::ScopedEnv;

platform::RunEvent run_event(platform::RunEvent::Kind kind) {
  platform::RunEvent event;
  event.kind = kind;
  return event;
}

TEST(Setup, HandsTheSettingsTheSupervisorAndTheLoginItemToWhoeverNeedsThem) {
  TempDir dir;
  const std::string path = fs::path(FAKE_TARNWICK_PATH).parent_path().string() + ":" +
                           (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv on_path("PATH", path.c_str());
  // The server's request waits until start-up's own work has been looked at.
  ScopedEnv script("FAKE_TARNWICK_SCRIPT",
                   "listen;hold=apply;"
                   "say=tarnwick: desktop-apply autostart=false close_to_tray=false id=r7;wait");
  ScopedEnv state("FAKE_TARNWICK_STATE_DIR", nullptr);
  auto shell = FakeShell::create();
  const platform::App app = shell;
  shell->set_data_dir(dir.path());
  shell->set_arguments({"TarnwickApp", "--hidden"});
  auto owned = std::make_unique<FakeBackend>();
  const FakeBackend* login_item = owned.get();

  Result<Handlers> handlers = fail("not run");
  shell->run_sync([&] { handlers = setup_app(app, std::move(owned)); });
  ASSERT_TRUE(handlers) << handlers.error();
  // Read where the settings change it, on the shell's main thread.
  const auto registered = [&] {
    bool is = false;
    shell->run_sync([&] { is = login_item->registered; });
    return is;
  };
  EXPECT_TRUE(registered()) << "start-up brought the login item to the saved switch";
  testing::StandIn{dir.path()}.release("apply");

  // The server's request reaches the settings start-up made, and through them the login item.
  const auto outcome = dir.path() / "desktop.status.json";
  EXPECT_TRUE(child::eventually([&] {
    return fs::exists(outcome) && child::read_file(outcome).find("\"r7\"") != std::string::npos;
  })) << "the desktop-apply request was not carried out";
  EXPECT_EQ(child::read_file(dir.path() / "desktop.toml"),
            testing::files::four_lines(false, false));
  EXPECT_FALSE(registered());

  // The run-event handler reads the same settings: close-to-tray is off now,
  // so closing the last window ends the shell.
  auto request = run_event(platform::RunEvent::Kind::ExitRequested);
  shell->run_sync([&] { handlers->run_event(app, request); });
  EXPECT_FALSE(request.refused);

  // A second launch reaches the supervisor: once the server runs, the console opens.
  EXPECT_TRUE(child::eventually([&] {
    return shell->item_record("status")->text.starts_with("状态：运行中");
  })) << shell->item_record("status")->text;
  EXPECT_FALSE(shell->window("main")) << "started hidden";
  handlers->second_instance(app, {"TarnwickApp"}, "/", {});
  EXPECT_TRUE(child::eventually([&] { return shell->window("main") != nullptr; }));

  // The exit event stops the server.
  const pid_t server = std::stoi(child::read_file(dir.path() / "fake-pids.log"));
  auto exit = run_event(platform::RunEvent::Kind::Exit);
  shell->run_sync([&] { handlers->run_event(app, exit); });
  EXPECT_TRUE(child::eventually([&] { return ::kill(server, 0) != 0; }))
      << "the server outlives the exit event";
  shell->drain();
}

}  // namespace
}  // namespace tarnwick::app
