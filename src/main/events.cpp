#include "main/events.h"

#include "config/app_config.h"
#include "desktop/settings.h"
#include "main/tray.h"
#include "platform/ids.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"

namespace tarnwick::app {
namespace {

void handle_run_event(const platform::App& app, const Running& running, platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  switch (event.kind) {
    case Kind::Exit:
      running.supervisor->kill_child();
      break;
    case Kind::ExitRequested:
      if (event.exit_code) break;
      // The last window went because the shell closed it (a restart, a stop
      // shown on the splash): that is no request of the user's to quit.
      if (running.windows->closing_own_window()) {
        event.prevent_exit();
        break;
      }
      // Without a tray nothing would be left to reach a shell kept alive by.
      if (event.no_tray) break;
      if (running.settings->close_to_tray()) event.prevent_exit();
      break;
    case Kind::Reopen:
      running.windows->open_console();
      break;
    case Kind::Quit:
      quit_shell(app, *running.supervisor);
      break;
    case Kind::Ready:
      break;
  }
}

void handle_fatal_run_event(const platform::App& app, platform::RunEvent& event) {
  if (event.kind == platform::RunEvent::Kind::Quit) app->request_exit(0);
}

// Offered before the console is asked for, so that the window it brings
// forward asks with it.
void offer(const platform::App& app, const platform::ActivationToken& activation) {
  if (!activation.empty()) app->offer_activation(activation);
}

void handle_second_instance(const platform::App& app, const Running& running,
                            const std::vector<std::string>& args, const std::string& /*cwd*/,
                            const platform::ActivationToken& activation) {
  if (config::has_hidden_flag(args)) return;
  offer(app, activation);
  running.windows->open_console();
}

void handle_fatal_second_instance(const platform::App& app, const std::vector<std::string>& args,
                                  const std::string& /*cwd*/,
                                  const platform::ActivationToken& activation) {
  if (config::has_hidden_flag(args)) return;
  offer(app, activation);
  if (auto window = app->window(platform::kSplashLabel)) platform::bring_to_front(*window);
}

}  // namespace

Handlers running_handlers(Running running) {
  return {
      [running](const platform::App& app, platform::RunEvent& event) {
        handle_run_event(app, running, event);
      },
      [running](const platform::App& app, const std::vector<std::string>& args,
                const std::string& cwd, const platform::ActivationToken& activation) {
        handle_second_instance(app, running, args, cwd, activation);
      },
  };
}

Handlers fatal_window_handlers() { return {handle_fatal_run_event, handle_fatal_second_instance}; }

}  // namespace tarnwick::app
