// The application context handed to the window shell: metadata and assets.
#pragma once

#include <optional>

#include "platform/shell.h"

namespace tarnwick::app {

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  platform::Rgba icon;
};

// Built on a thread of its own with an 8 MiB stack, joined at once; nothing
// when that thread cannot run or the embedded icon is malformed. Any thread;
// blocks until that thread has finished.
std::optional<AppContext> create_app_context();

}  // namespace tarnwick::app
