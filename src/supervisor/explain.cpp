#include "supervisor/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/unique_fd.h"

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
  return strip_escapes(join_lines(platform::lossy_utf8(raw_lines)));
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

bool read_at(int fd, char* out, size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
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

std::optional<std::string_view> failure_hint(std::optional<Failure> failure) {
  if (!failure) return std::nullopt;
  switch (*failure) {
    case Failure::MissingExecutable:
      return "找不到随包分发的服务程序。常见原因：安装包下载不完整、解压时漏了文件、被杀毒软件隔离"
             "。建议重新下载安装包并安装。";
    case Failure::NotExecutable:
      return "内置的服务程序缺少执行权限，通常是解压方式导致。建议重新安装。";
    case Failure::SpawnRefused:
      return "系统拒绝启动内置服务程序，详情见下方。";
    case Failure::PortInUse:
      return "监听端口已被其他进程占用。请关闭占用该端口的程序后点「重试」；若占用者是另一个 "
             "tarnwick，说明上次没有正常退出。";
    case Failure::PrivilegedPort:
      return "1000 以下的端口（如 80/443）需要特权。请改用 1024 以上的端口，或调整运行权限。";
    case Failure::Exited:
      return "服务进程异常退出，日志末尾见下方。";
    case Failure::Timeout:
      return "等待超时仍未收到监听事件，日志末尾见下方。";
  }
  return std::nullopt;
}

std::string describe_bind_failure(const fs::path& data_root,
                                  const std::map<std::string, std::string>& fields) {
  const auto field = [&](const char* key) -> const std::string* {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  };
  const std::string* addr = field("addr");
  const std::string* kind = field("kind");
  const std::string* pid = field("holder_pid");
  const std::string* comm = field("holder_comm");
  const std::string shown_addr = addr ? *addr : "?";

  std::string text;
  if (pid && comm) {
    text = "端口 " + shown_addr + " 已被占用（" + *comm + "，pid " + *pid + "）";
  } else {
    text = "无法监听 " + shown_addr + "（" + (kind ? *kind : std::string("bind-error")) + "）";
  }
  const std::string root = platform::display_path(data_root);
  text +=
      "\n\n请释放该端口，或用 --listen "
      "指定其他端口后重启。\n如需在界面里修改端口，可先手动启动：\n  tarnwick ";
  text += root;
  text += " --listen 127.0.0.1:<其他端口> --mode standalone\n\ndata_root: ";
  text += root;
  return text;
}

std::string log_tail(const fs::path& data_root, std::size_t lines) {
  return log_tail(data_root, lines, kLogTailChunk);
}

std::string log_tail(const fs::path& data_root, std::size_t lines, std::size_t chunk_bytes) {
  if (lines == 0) return {};
  chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);

  // Non-blocking so that a FIFO in the log's place cannot hang the caller.
  const fs::path file = data_root / kServerLogName;
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // Read backwards until the line feed that ends the line before the first
  // kept one: the lines+1-th from the end when the log ends in a line feed.
  std::vector<std::string> pieces;  // newest first
  std::uint64_t begin = size;       // file offset of the oldest byte read
  std::optional<std::uint64_t> start;
  std::size_t needed = 0;
  std::size_t found = 0;
  std::size_t next_check = kFirstEarlyCheck;
  std::size_t read_size = std::min(kFirstRead, chunk_bytes);
  while (begin > 0) {
    const auto n = static_cast<size_t>(std::min<std::uint64_t>(read_size, begin));
    read_size = std::min(read_size * 2, chunk_bytes);
    std::string piece(n, '\0');
    if (!read_at(fd.get(), piece.data(), n, begin - n)) return {};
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
    if (size - begin >= next_check && begin > 0) {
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
