// tarnwick.log: the server's two output streams, written by the shell alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/unique_fd.h"

namespace tarnwick::supervisor {

// Both files together stay within twice this.
inline constexpr std::uint64_t kLogFileLimit = 32ull << 20;

// The server's log in the data root. Every byte in it comes through append()
// (the reader copies the server's standard output and standard error), so
// the log can be kept within its cap: before the file would grow past its
// limit it becomes the older copy, "tarnwick.1.log" beside it (replacing the
// copy before), and a fresh tarnwick.log goes on. The cut falls at a line end
// wherever a line fits, so the newest lines are always whole at the end of
// tarnwick.log, and the two files hold at most twice the limit.
//
// Thread-safe: the main thread begins launches and reads tails, reader
// threads append.
class ServerLog {
 public:
  explicit ServerLog(std::filesystem::path path, std::uint64_t file_limit = kLogFileLimit);

  const std::filesystem::path& path() const { return path_; }
  // "tarnwick.1.log" for "tarnwick.log": the older copy, named to be found beside it.
  static std::filesystem::path older_copy_of(const std::filesystem::path& path);

  // A new launch: opens the file afresh (appending, created with 0666 before
  // the umask; opening never blocks and only a regular file is taken, as a
  // FIFO or a device there would stall the shell or swallow the log), brings
  // both files within the cap (what a shell without it left behind is cut to
  // its newest lines) and notes where this launch's lines begin. The error is
  // the reason's display text; appends are then dropped until a launch opens
  // the file again.
  Status begin_launch() EXCLUDES(mutex_);

  // Appends `pieces` in order, in as few writes as it can, rotating where the
  // limit falls. Write errors drop the bytes. Any thread.
  void append(std::span<const std::string_view> pieces) EXCLUDES(mutex_);

  // The cleaned end (as log_tail) of what the current launch has added to the
  // file in place now: empty when it added nothing. Any thread.
  std::string launch_tail(std::size_t lines) EXCLUDES(mutex_);

 private:
  struct Cursor;  // a position in a list of pieces

  // (Re)opens the file at path_ and takes its size and last byte.
  Status open_file() REQUIRES(mutex_);
  // The current file becomes the older copy and a fresh one takes its place
  // (or, when no copy can be made, the file starts over). The error: no file
  // is open any more.
  Status rotate() REQUIRES(mutex_);
  // Writes the next `bytes` bytes at `at` and moves past them; how many
  // reached the file.
  std::uint64_t write(Cursor& at, std::uint64_t bytes) REQUIRES(mutex_);

  const std::filesystem::path path_;
  const std::filesystem::path copy_path_;
  const std::uint64_t limit_;
  Mutex mutex_;
  platform::UniqueFd fd_ GUARDED_BY(mutex_);
  std::uint64_t size_ GUARDED_BY(mutex_) = 0;
  bool at_line_start_ GUARDED_BY(mutex_) = true;  // the file is empty or ends with "\n"
  std::uint64_t launch_start_ GUARDED_BY(mutex_) = 0;
};

}  // namespace tarnwick::supervisor
