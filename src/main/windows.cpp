#include "main/windows.h"

#include "platform/ids.h"
#include "supervisor/windows/status_script.h"
#include "supervisor/windows/status_window.h"

namespace tarnwick::app {
namespace {

// A status-page window that re-pushes its own copies of the texts on every
// load. False when it could not be built.
bool open_status_window(const platform::App& app, std::string_view label, std::string text,
                        std::string hint, bool counts_for_exit) {
  auto window = supervisor::build_status_window(
      app, label,
      [text, hint](const platform::WindowPtr& w, platform::PageLoad) {
        supervisor::inject_status(*w, text, hint);
      },
      /*on_page_action=*/nullptr, counts_for_exit);
  if (!window) return false;
  supervisor::inject_status(**window, text, hint);
  return true;
}

}  // namespace

bool show_fatal(const platform::App& app, const std::string& message) {
  return open_status_window(app, platform::kSplashLabel, std::string(kFatalHeadline), message,
                            /*counts_for_exit=*/true);
}

void show_notice(const platform::App& app, const std::string& text, const std::string& hint) {
  if (auto existing = app->window(platform::kNoticeLabel)) {
    platform::bring_to_front(*existing);
    supervisor::inject_status(*existing, text, hint);
    return;
  }
  open_status_window(app, platform::kNoticeLabel, text, hint, /*counts_for_exit=*/false);
}

}  // namespace tarnwick::app
