#include "main/windows.h"

#include "main/status.h"

namespace tarnwick::app {
namespace {

constexpr double kWidth = 520;
constexpr double kHeight = 380;

// Builds a fixed-size status-page window that re-pushes its texts on every load.
void open_status_window(const platform::App& app, std::string label, std::string text,
                        std::string hint) {
  platform::WindowSpec desc;
  desc.label = std::move(label);
  desc.title = "Tarnwick";
  desc.width = kWidth;
  desc.height = kHeight;
  desc.resizable = false;
  desc.content = platform::Content::app_page();
  desc.on_page_load = [text, hint](const platform::WindowPtr& window, platform::PageLoad) {
    inject_status(window, text, hint);
  };
  auto window = app->build_window(std::move(desc));
  if (!window) return;
  (void)(*window)->set_size(kWidth, kHeight);
  (void)(*window)->center();
  inject_status(*window, text, hint);
}

}  // namespace

void show_fatal(const platform::App& app, const std::string& message) {
  open_status_window(app, "splash", std::string(kFatalStatus), message);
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
