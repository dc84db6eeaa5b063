#include "supervisor/windows/status_window.h"

#include <string>
#include <utility>

namespace tarnwick::supervisor {

Result<platform::WindowPtr> build_status_window(const platform::App& app, std::string_view label,
                                                platform::PageLoadHook on_page_load,
                                                platform::PageActionHook on_page_action,
                                                bool counts_for_exit) {
  constexpr double kWidth = 520;
  constexpr double kHeight = 380;
  platform::WindowSpec desc;
  desc.label = std::string(label);
  desc.title = "Tarnwick";
  desc.width = kWidth;
  desc.height = kHeight;
  desc.resizable = false;
  desc.content = platform::Content::app_page();
  desc.on_page_load = std::move(on_page_load);
  desc.on_page_action = std::move(on_page_action);
  desc.counts_for_exit = counts_for_exit;
  // The shell builds it at that size, centred, and shows it.
  return app->build_window(std::move(desc));
}

}  // namespace tarnwick::supervisor
