#include "supervisor/process/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/fs.h"
#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxTailChars = 2000;
// A tail of long lines is worked out from what has been read so far once this
// much is in memory (and again at every doubling), instead of reading on to the
// start of the lines.
constexpr std::size_t kFirstEarlyCheck = 8 * 1024;
// Twenty short lines fit in the first read; later reads double up to the
// chunk size, so a short tail costs one small read whatever the log's size.
constexpr std::size_t kFirstRead = 2 * 1024;
constexpr char kEsc = '\x1b';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The lines of `bytes` joined by "\n": the CR of every CRLF goes, and a final
// line feed ends the last line rather than starting an empty one.
std::string join_lines(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\n') {
    bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  }
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

// ESC "[" ... up to and including the next ASCII letter (or the end) goes;
// an ESC before anything else goes alone.
std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !is_ascii_letter(text[j])) ++j;
      i = j < text.size() ? j + 1 : text.size();
    } else {
      ++i;
    }
  }
  return out;
}

size_t count_chars(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

// The last `max` scalar values of valid UTF-8 text.
std::string last_chars(std::string text, size_t max) {
  size_t seen = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (!is_continuation(text[i]) && ++seen == max) {
      text.erase(0, i);
      break;
    }
  }
  return text;
}

std::string clean(std::string_view raw_lines) {
  return strip_escapes(join_lines(lossy_utf8(raw_lines)));
}

// After an ASCII letter no escape sequence is open, so everything past the
// first letter of `suffix` cleans the same whatever precedes it. When that
// alone yields enough characters, the start of the lines is not needed.
std::optional<std::string> tail_past_first_letter(std::string_view suffix) {
  const auto letter = std::ranges::find_if(suffix, is_ascii_letter);
  if (letter == suffix.end()) return std::nullopt;
  std::string cleaned = clean(suffix.substr(static_cast<size_t>(letter - suffix.begin()) + 1));
  if (count_chars(cleaned) < kMaxTailChars) return std::nullopt;
  return last_chars(std::move(cleaned), kMaxTailChars);
}

std::string concat_reversed(const std::vector<std::string>& pieces) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
  return out;
}

}  // namespace

bool read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string log_tail(const fs::path& data_root, std::size_t lines) {
  return log_tail(data_root, lines, kLogTailChunk);
}

std::string log_tail(const fs::path& data_root, std::size_t lines, std::size_t chunk_bytes) {
  // A FIFO in the log's place must not hang the caller.
  auto fd = platform::open_regular(data_root / kServerLogName, O_RDONLY);
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0) return {};
  return log_tail_range(fd->get(), 0, static_cast<std::uint64_t>(st.st_size), lines, chunk_bytes);
}

std::string log_tail_range(int fd, std::uint64_t from, std::uint64_t to, std::size_t lines,
                           std::size_t chunk_bytes) {
  if (lines == 0 || to <= from) return {};
  chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
  const std::uint64_t size = to;

  // Read backwards until the line feed that ends the line before the first
  // kept one: the lines+1-th from the end when the range ends in a line feed.
  std::vector<std::string> pieces;  // newest first
  std::uint64_t begin = size;       // offset of the oldest byte read
  std::optional<std::uint64_t> start;
  std::size_t needed = 0;
  std::size_t found = 0;
  std::size_t next_check = kFirstEarlyCheck;
  std::size_t read_size = std::min(kFirstRead, chunk_bytes);
  while (begin > from) {
    const auto n = static_cast<size_t>(std::min<std::uint64_t>(read_size, begin - from));
    read_size = std::min(read_size * 2, chunk_bytes);
    std::string piece(n, '\0');
    if (!read_at(fd, piece.data(), n, begin - n)) return {};
    begin -= n;
    if (pieces.empty()) needed = lines + (piece.back() == '\n' ? 1 : 0);
    for (size_t i = n; i-- > 0;) {
      if (piece[i] == '\n' && ++found == needed) {
        start = begin + i + 1;
        break;
      }
    }
    pieces.push_back(std::move(piece));
    if (start) break;
    if (size - begin >= next_check && begin > from) {
      if (auto early = tail_past_first_letter(concat_reversed(pieces))) return *early;
      next_check *= 2;
    }
  }

  std::string bytes = concat_reversed(pieces);
  const auto skip = static_cast<size_t>(start.value_or(begin) - begin);
  return last_chars(clean(std::string_view(bytes).substr(skip)), kMaxTailChars);
}

std::string log_tail_block(const std::string& tail) {
  if (tail.empty()) return {};
  return "\n\n—— 日志末尾 ——\n" + tail;
}

}  // namespace tarnwick::supervisor
