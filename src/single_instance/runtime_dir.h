// The per-user directory that holds the single-instance socket and lock, and
// the checks that make it safe to meet there. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::single_instance {

// A single path component: not empty, ".", "..", nor holding '/' or NUL.
bool valid_identifier(std::string_view identifier);

// Linux: $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>;
// macOS: $TMPDIR/<identifier>-<uid>, else /tmp/... (only absolute values count).
std::string runtime_dir(std::string_view identifier);

// `name` inside `dir`, with one '/' between them.
std::string join_path(std::string_view dir, std::string_view name);

// Creates `dir` with mode 0700 when missing; fails unless it is then a real
// directory, owned by this user, of mode exactly 0700.
Status prepare_runtime_dir(const std::string& dir);

}  // namespace tarnwick::single_instance
