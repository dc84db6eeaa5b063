// The tail of tarnwick.log shown under a failure: whatever bytes the server
// wrote, the backward reads in any size must give what cleaning the whole
// file gives (the last N lines, CR of CRLF gone, invalid UTF-8 replaced,
// ESC "[" ... letter and lone ESCs removed, at most 2000 characters).
//
// Input: byte 0 the number of lines asked for (low six bits) and where the
// range read begins (high two bits: at the start, or a quarter, half or three
// quarters in), byte 1 the read size, byte 2 how often the rest repeats in
// the file (logs beyond one input's size reach the early stop for very long
// lines). A range must read as if its bytes were the whole log.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fault.h"
#include "supervisor/process/log_tail.h"
#include "support/log_tail_model.h"
#include "support/temp_dir.h"

namespace {

using tarnwick::testing::whole_file_tail;

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

std::optional<tarnwick::testing::TempDir> dir;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t lines = data[0] % 64;
  static constexpr std::size_t kChunks[] = {
      1, 2, 3, 7, 16, 97, 1000, 4096, tarnwick::supervisor::kLogTailChunk};
  const std::size_t chunk = kChunks[data[1] % std::size(kChunks)];
  const unsigned repeat = 1 + data[2] % 64;
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::string log;
  for (unsigned k = 0; k < repeat; ++k) log += body;
  // Tiny reads over a large file take long and find nothing the larger ones miss.
  if (chunk < 16 && log.size() > 64 * 1024) return 0;

  if (!dir) dir.emplace();
  if (!write_file(dir->path() / "tarnwick.log", log)) fault("cannot write the log");
  const std::size_t from = log.size() * (data[0] >> 6) / 4;
  const std::string want = whole_file_tail(std::string_view(log).substr(from), lines);
  std::string got;
  if (from == 0) {
    got = tarnwick::supervisor::log_tail(dir->path(), lines, chunk);
  } else {
    const int fd = ::open((dir->path() / "tarnwick.log").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fault("cannot open the log");
    got = tarnwick::supervisor::log_tail_range(fd, from, log.size(), lines, chunk);
    ::close(fd);
  }
  if (got != want) {
    fault("log_tail differs from cleaning the whole file\n got: %zu bytes\nwant: %zu bytes",
          got.size(), want.size());
  }
  if (!tarnwick::is_valid_utf8(got)) fault("tail is not UTF-8 (%zu bytes)", got.size());
  return 0;
}
