// Process entry: signal handling, single instance, then the Qt event loop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "autostart/login_item.h"
#include "main/context.h"
#include "main/events.h"
#include "main/handover.h"
#include "main/setup.h"
#include "platform/app_info.h"
#include "platform/paths.h"
#include "qt_shell/qt_app.h"
#include "single_instance/single_instance.h"
#include "supervisor/process/signals.h"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;

// How long an end after a termination signal may take before it is cut short.
constexpr auto kOrderlyEndLimit = 3000ms;

// Hands every later launch to `handler`; without the socket served, `primary`
// is let go, so later launches start as normal instances.
void listen_for_second_launches(std::shared_ptr<tarnwick::single_instance::SingleInstance>& primary,
                                const platform::App& app, app::SecondInstanceHandler handler) {
  if (!primary) return;
  auto listening = primary->listen(
      [app, handler = std::move(handler)](tarnwick::single_instance::SecondLaunch launch) {
        handler(app, launch.args, launch.cwd,
                {std::move(launch.activation.xdg_token), std::move(launch.activation.startup_id)});
      });
  if (!listening) {
    // An unserved socket would keep every later launch waiting for an answer;
    // released, they start as normal instances.
    std::fprintf(stderr, "无法接收后续启动的转交，之后的启动将各自作为普通实例运行：%s\n",
                 listening.error().c_str());
    primary.reset();
  }
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What the desktop gave this launch to bring a window forward with, for the
// running shell when there is one.
tarnwick::single_instance::Activation launch_activation() {
  return {env_or_empty("XDG_ACTIVATION_TOKEN"), env_or_empty("DESKTOP_STARTUP_ID")};
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  supervisor::install_signal_handlers();

  std::vector<std::string> args(argv, argv + argc);
  auto instance = tarnwick::single_instance::SingleInstance::acquire(
      platform::app_info::kIdentifier, args, current_dir(), app::reduced_launch_args(args),
      launch_activation());
  if (instance.outcome == tarnwick::single_instance::SingleInstance::Outcome::HandedOver) return 0;
  if (instance.outcome == tarnwick::single_instance::SingleInstance::Outcome::Unavailable) {
    std::fprintf(stderr, "无法确认是否已有 Tarnwick 在运行，按普通实例启动：%s\n",
                 instance.error.c_str());
  }
  // Lives until the process ends (run() never returns), so the setup step
  // below may hold it by reference.
  std::shared_ptr<tarnwick::single_instance::SingleInstance> primary = std::move(instance.primary);

  if (!app::create_app_context()) {
    std::fprintf(stderr, "生成的应用上下文在创建时失败\n");
    return 101;
  }

  // The launch-at-login facility: login starts this executable, hidden in the tray.
  auto exe = platform::current_executable();
  const tarnwick::autostart::LoginItem login_item(
      std::string(platform::app_info::kIdentifier),
      exe ? *exe : std::filesystem::path(args.empty() ? std::string() : args[0]),
      std::vector<std::string>{"--hidden"});

  tarnwick::qt_shell::AppOptions options;
  options.argc = argc;
  options.argv = argv;
  options.on_built = [](const platform::App& app) {
    // A termination signal (a logout, a system shutdown) then also writes out
    // the console's storage, as quitting from the tray does.
    if (auto orderly = supervisor::end_orderly_on_termination([app] { app->request_exit(0); },
                                                              kOrderlyEndLimit);
        !orderly) {
      std::fprintf(stderr, "%s\n", orderly.error().c_str());
    }
  };
  options.setup = [&primary, login_item](
                      const platform::App& app) -> tarnwick::Result<platform::RunEventHandler> {
    auto handlers =
        app::setup_app(app, std::make_unique<tarnwick::autostart::LoginItem>(login_item));
    if (!handlers) return tarnwick::fail(handlers.error());
    // Later launches wait in the socket's queue until now, and then reach
    // what start-up made.
    listen_for_second_launches(primary, app, std::move(handlers->second_instance));
    return std::move(handlers->run_event);
  };
  tarnwick::qt_shell::run(std::move(options));
}
