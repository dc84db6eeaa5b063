// The folders of the console's web storage: cookies, local storage and
// IndexedDB in the data root, the HTTP cache in the per-user cache folder.
// Plain POSIX, no toolkit: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tarnwick::console_rules {

// The shell's own folder in the data root ("desktop" marks the shell's files there).
inline constexpr std::string_view kWebStorageName = "desktop-webview";

// macOS: $HOME/Library/Caches/<identifier>
// Linux: $XDG_CACHE_HOME/<identifier> when absolute, else $HOME/.cache/<identifier>
Result<std::filesystem::path> app_cache_dir(std::string_view identifier);

// Creates `dir` (and its parents) owner-only and proves a file can be written
// in it; the reason when it cannot hold storage (a file or a symbolic link in
// its place, no space, no permission). Never follows a link and never blocks,
// whatever stands in the folder.
Status prepare_private_dir(const std::filesystem::path& dir);

}  // namespace tarnwick::console_rules
