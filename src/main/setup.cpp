#include "main/setup.h"

#include "autostart/backend.h"
#include "config/app_config.h"
#include "config/locate.h"
#include "desktop/log.h"
#include "desktop/settings.h"
#include "main/tray.h"
#include "main/windows.h"
#include "prefs/prefs.h"
#include "supervisor/process/stderr_line.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"

namespace tarnwick::app {

Result<Handlers> setup_app(const platform::App& handle,
                           std::unique_ptr<autostart::Backend> login_item) {
  const platform::App app = handle;

  auto config = config::AppConfig::load(app);
  if (!config) {
    supervisor::write_stderr_line(config.error());
    // Without its one window the shell would only hold the single-instance
    // lock, invisibly: it ends instead.
    if (!show_fatal(app, config.error())) app->request_exit(1);
    return fatal_window_handlers();
  }

  std::optional<std::filesystem::path> resource_dir;
  if (auto dir = app->resource_dir()) resource_dir = *dir;
  auto located = config::locate_tarnwick(resource_dir);

  auto prefs = prefs::Prefs::load(config->data_root, desktop::logger(config->data_root));
  auto settings = desktop::Settings::create(config->data_root, std::move(login_item), prefs);

  auto tray = build_tray_menu(app, *settings);
  if (!tray) return fail(tray.error());
  settings->attach_items(tray->autostart, tray->close_to_tray);
  settings->reconcile();

  // The process part runs its bodies on the main thread and reports what
  // happens to the window part, which shows it.
  auto supervisor = supervisor::Supervisor::create(
      *config, std::move(located), supervisor::main_thread_of(app),
      [settings](bool autostart, bool close_to_tray, std::optional<std::string> apply_id) {
        (void)settings->apply(autostart, close_to_tray, std::move(apply_id));
      });
  auto windows = supervisor::Windows::create(app, supervisor, tray->status);
  supervisor->report_to(windows);

  supervisor::sync_dock_presence(app, false);

  if (auto icon = create_tray_icon(app, *tray, supervisor, windows, settings); !icon) {
    return fail(icon.error());
  }

  supervisor->start();
  return running_handlers({std::move(supervisor), std::move(windows), std::move(settings)});
}

}  // namespace tarnwick::app
