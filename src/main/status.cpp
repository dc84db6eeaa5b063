#include "main/status.h"

#include "supervisor/status_script.h"

namespace tarnwick::app {

void inject_status(const platform::WindowPtr& window, std::string_view text,
                   const std::optional<std::string>& hint) {
  if (!window) return;
  (void)window->eval(supervisor::status_call(text, hint));
}

}  // namespace tarnwick::app
