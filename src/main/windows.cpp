#include "main/windows.h"

#include "main/status.h"
#include "supervisor/splash.h"
#include "supervisor/status_window.h"

namespace tarnwick::app {
namespace {

// A status-page window that re-pushes its own copies of the texts on every load.
void open_status_window(const platform::App& app, std::string_view label, std::string text,
                        std::string hint) {
  auto window = supervisor::build_status_window(
      app, label, [text, hint](const platform::WindowPtr& w, platform::PageLoad) {
        inject_status(w, text, hint);
      });
  if (!window) return;
  inject_status(*window, text, hint);
}

}  // namespace

void show_fatal(const platform::App& app, const std::string& message) {
  open_status_window(app, supervisor::kSplashLabel, std::string(kFatalStatus), message);
}

void show_notice(const platform::App& app, const std::string& text, const std::string& hint) {
  if (auto existing = app->window("notice")) {
    (void)existing->show();
    (void)existing->focus();
    inject_status(existing, text, hint);
    return;
  }
  open_status_window(app, "notice", text, hint);
}

}  // namespace tarnwick::app
