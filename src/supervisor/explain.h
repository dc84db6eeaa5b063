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

// Largest backward read of the log.
inline constexpr std::size_t kLogTailChunk = 16 * 1024;

// The cleaned end of data_root/tarnwick.log: at most `lines` lines and 2000
// characters, terminal control sequences removed. Empty when unreadable.
// Reads only the end of the log, so the cost does not grow with the log.
std::string log_tail(const std::filesystem::path& data_root, std::size_t lines);

// The same with the largest backward read given (reads start at 2 KiB, or
// less when this is less, and double up to it); lets tests put read
// boundaries anywhere.
std::string log_tail(const std::filesystem::path& data_root, std::size_t lines,
                     std::size_t chunk_bytes);

// "\n\n—— 日志末尾 ——\n" + tail, or nothing for an empty tail.
std::string log_tail_block(const std::string& tail);

}  // namespace tarnwick::supervisor
