#include "main/events.h"

#include "config/app_config.h"
#include "desktop/settings.h"
#include "main/tray.h"
#include "main/windows.h"
#include "supervisor/supervisor.h"

namespace tarnwick::app {

void handle_run_event(const platform::App& app, platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  switch (event.kind) {
    case Kind::Exit:
      if (auto supervisor = app->state<supervisor::Supervisor>()) supervisor->kill_child();
      break;
    case Kind::ExitRequested: {
      if (event.exit_code) break;
      auto supervisor = app->state<supervisor::Supervisor>();
      if (!supervisor) break;
      // The last window went because the shell closed it (a restart, a stop
      // shown on the splash): that is no request of the user's to quit.
      if (supervisor->closing_own_window()) {
        event.prevent_exit();
        break;
      }
      // Without a tray nothing would be left to reach a shell kept alive by.
      if (event.no_tray) break;
      bool close_to_tray = false;
      if (auto settings = app->state<desktop::Settings>())
        close_to_tray = settings->close_to_tray();
      if (close_to_tray) event.prevent_exit();
      break;
    }
    case Kind::Reopen:
      if (auto supervisor = app->state<supervisor::Supervisor>()) supervisor->open_console(app);
      break;
    case Kind::Quit:
      quit_shell(app, app->state<supervisor::Supervisor>());
      break;
    case Kind::Ready:
      break;
  }
}

void handle_second_instance(const platform::App& app, const std::vector<std::string>& args,
                            const std::string& /*cwd*/) {
  if (config::has_hidden_flag(args)) return;
  if (auto supervisor = app->state<supervisor::Supervisor>()) {
    supervisor->open_console(app);
  } else {
    raise_fatal(app);  // no supervisor: the fatal window is all there is
  }
}

}  // namespace tarnwick::app
