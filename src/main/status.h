// Pushing a status line and hint into a window that shows the status page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace tarnwick::app {

// Evaluates the two-argument status call in the window; errors are dropped.
// Any thread (window handles are).
void inject_status(const platform::WindowPtr& window, std::string_view text,
                   const std::optional<std::string>& hint);

}  // namespace tarnwick::app
