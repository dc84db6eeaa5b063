// The shell's own record of desktop-integration failures.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tarnwick::desktop {

inline constexpr std::string_view kLogFileName = "desktop.log";

// Appends "[<unix seconds>] <message>\n" to desktop.log in the data root and
// writes "<message>\n" to standard error. Never fails: a file that cannot be
// written only loses its line.
void log(const std::filesystem::path& data_root, std::string_view message);

// `log` bound to one data root, for modules that report through a callback.
std::function<void(std::string_view)> logger(std::filesystem::path data_root);

}  // namespace tarnwick::desktop
