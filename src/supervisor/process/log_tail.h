// The cleaned end of the server's log, as failure explanations show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::supervisor {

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

// The same for the bytes [from, to) of the open file `fd`, as if they were
// the whole log: nothing before `from` is shown. Any thread.
std::string log_tail_range(int fd, std::uint64_t from, std::uint64_t to, std::size_t lines,
                           std::size_t chunk_bytes = kLogTailChunk);

// Reads exactly `size` bytes of `fd` at `offset`; false on an error or an
// early end of file.
bool read_at(int fd, char* out, std::size_t size, std::uint64_t offset);

// "\n\n—— 日志末尾 ——\n" + tail, or nothing for an empty tail.
std::string log_tail_block(const std::string& tail);

}  // namespace tarnwick::supervisor
