// Plain-language explanations of why the server could not start or stopped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// The hint line for a failure kind; nothing when no failure is set.
std::optional<std::string_view> failure_hint(std::optional<Failure> failure);

// The explanation of a failed bind, from the "bind-failed" event's fields.
std::string describe_bind_failure(const std::filesystem::path& data_root,
                                  const std::map<std::string, std::string>& fields);

// The cleaned end of data_root/tarnwick.log: at most `lines` lines and 2000
// characters, terminal control sequences removed. Empty when unreadable.
std::string log_tail(const std::filesystem::path& data_root, std::size_t lines);

// "\n\n—— 日志末尾 ——\n" + tail, or nothing for an empty tail.
std::string log_tail_block(const std::string& tail);

}  // namespace tarnwick::supervisor
