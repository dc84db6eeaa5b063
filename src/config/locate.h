// Finding the server executable that ships with the shell. Any thread;
// locate_tarnwick reads PATH, so not while another thread changes the
// environment.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::config {

// Searches the executable's directory, the resource directory, then PATH.
Result<std::filesystem::path> locate_tarnwick(
    const std::optional<std::filesystem::path>& resource_dir);

// The same search with every input given: the executable's directory, the
// resource directory and the PATH value (each absent when unknown or unset).
Result<std::filesystem::path> locate_tarnwick_from(
    const std::optional<std::filesystem::path>& exe_dir,
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::string>& path_env);

// Searches one directory for the candidate names, appending to the caller's lists.
std::optional<std::filesystem::path> find_in(const std::filesystem::path& dir,
                                             std::span<const std::string_view> names,
                                             std::vector<std::string>& tried,
                                             std::vector<std::filesystem::path>& seen);

}  // namespace tarnwick::config
