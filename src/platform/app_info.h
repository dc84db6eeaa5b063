// Application metadata fixed at build time.
#pragma once

#include <string_view>

namespace tarnwick::platform::app_info {

inline constexpr std::string_view kProductName = "Tarnwick";
inline constexpr std::string_view kExecutableName = "TarnwickApp";
inline constexpr std::string_view kVersion = "0.6.0";
inline constexpr std::string_view kDescription =
    "Tarnwick 桌面壳：启动并监控 tarnwick，在 webview 中打开其控制台";
inline constexpr std::string_view kPackageName = "tarnwick-app";
// Reverse-DNS identifier; the per-user data directory is derived from it.
inline constexpr std::string_view kIdentifier = "dev.tarnwick.desktop";
// The lowest macOS the bundle declares follows the Qt release it is built
// with (cmake/macos_minimum.cmake): Qt 6.4 runs on 10.14 and later.

}  // namespace tarnwick::platform::app_info
