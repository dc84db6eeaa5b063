// The form of the login entry elsewhere: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config/autostart when
// XDG_CONFIG_HOME is unset or relative). Plain text, so it is built and
// tested on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::autostart {

// Where the entry lives, resolved from the environment.
Result<std::filesystem::path> autostart_entry_path(std::string_view identifier);

// Desktop entry whose Exec line runs exactly `program` (the first element is
// the executable; it is always quoted, the others only when needed).
std::string autostart_desktop_entry(const std::vector<std::string>& program);

// One argument quoted for an Exec line, before the string-level escaping of
// the desktop entry file.
std::string exec_quote(std::string_view argument, bool always);

// Whether the entry's own text tells the desktop not to start it at login.
bool desktop_entry_switched_off(std::string_view text);

}  // namespace tarnwick::autostart
