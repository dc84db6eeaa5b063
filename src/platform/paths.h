// Where the application's own directories are, per platform. Any thread; the
// functions that read the environment must not run while another thread
// changes it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tarnwick::platform {

// macOS: $HOME/Library/Application Support/<identifier>
// Linux: $XDG_DATA_HOME/<identifier> when absolute, else $HOME/.local/share/<identifier>
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// macOS: <bundle>/Contents/Resources; Linux: <exe dir>/../lib/<package name>
Result<std::filesystem::path> app_resource_dir(const std::filesystem::path& executable);

// Absolute path of the running executable, as the system reports it.
Result<std::filesystem::path> executable_path();

// $HOME, else the user database's home directory.
Result<std::filesystem::path> home_directory();

// An XDG base directory: $<variable> when it holds an absolute path, else
// <home>/<fallback> (".local/share", ".config", ...).
Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback);

// Canonical path of the running executable, every symbolic link resolved.
Result<std::filesystem::path> current_executable();

}  // namespace tarnwick::platform
