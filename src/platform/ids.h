// The names the shell's windows, tray icon and menu entries are found by.
// Windows are looked up by label, never kept by a stored handle; menu
// entries are matched by exact id.
#pragma once

#include <string_view>

namespace tarnwick::platform {

// The splash window, and the fatal window in its place when the shell cannot
// set itself up.
inline constexpr std::string_view kSplashLabel = "splash";
// A desktop switch that did not take effect.
inline constexpr std::string_view kNoticeLabel = "notice";
// The server's console.
inline constexpr std::string_view kConsoleLabel = "main";
// The consoles its pages opened: this and a number.
inline constexpr std::string_view kOpenedConsolePrefix = "console-";

inline constexpr std::string_view kTrayId = "tarnwick";

// The tray menu's entries, top to bottom.
namespace menu_id {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kAdminLogin = "admin-login";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kAutostart = "autostart";
inline constexpr std::string_view kCloseToTray = "close-to-tray";
inline constexpr std::string_view kQuit = "quit";
}  // namespace menu_id

}  // namespace tarnwick::platform
