#include "main/windows.h"

#include "main/status.h"
#include "supervisor/splash.h"
#include "supervisor/status_window.h"

namespace tarnwick::app {
namespace {

constexpr std::string_view kNoticeLabel = "notice";

// A status-page window that re-pushes its own copies of the texts on every
// load. False when it could not be built.
bool open_status_window(const platform::App& app, std::string_view label, std::string text,
                        std::string hint, bool counts_for_exit) {
  auto window = supervisor::build_status_window(
      app, label,
      [text, hint](const platform::WindowPtr& w, platform::PageLoad) {
        inject_status(w, text, hint);
      },
      counts_for_exit);
  if (!window) return false;
  inject_status(*window, text, hint);
  return true;
}

void bring_forward(const platform::WindowPtr& window) {
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

}  // namespace

bool show_fatal(const platform::App& app, const std::string& message) {
  return open_status_window(app, supervisor::kSplashLabel, std::string(kFatalStatus), message,
                            /*counts_for_exit=*/true);
}

void raise_fatal(const platform::App& app) {
  if (auto window = app->window(supervisor::kSplashLabel)) bring_forward(window);
}

void show_notice(const platform::App& app, const std::string& text, const std::string& hint) {
  if (auto existing = app->window(kNoticeLabel)) {
    bring_forward(existing);
    inject_status(existing, text, hint);
    return;
  }
  open_status_window(app, kNoticeLabel, text, hint, /*counts_for_exit=*/false);
}

}  // namespace tarnwick::app
