// Small POSIX file helpers: whole-file read, append, atomic replace. All of
// them are stateless and may run on any thread.
//
// They only ever use regular files. Every open is non-blocking, so a FIFO or
// a device standing at a name fails at once (kErrNotRegularFile) instead of
// stalling the caller or feeding it endless bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnwick::platform {

// "<name>.tmp" beside `final_path`, so that a rename replaces the file in one step.
std::filesystem::path temp_path_for(const std::filesystem::path& final_path);

struct ReplaceOptions {
  // Keep the temporary file when writing it fails; the next replace overwrites it.
  bool keep_temp_on_write_failure = false;
  // Permission bits of a newly created file, before the umask.
  mode_t mode = 0666;
};

// Writes `contents` to temp_path_for(final_path), then renames it over
// `final_path`. Whatever stood at the temporary name is unlinked first and the
// file is created afresh, so a link planted there is never followed and its
// target never written. A failed rename always deletes the temporary file; a
// failed write does too unless told otherwise. The final file is never opened,
// so a failure leaves it as it was. Nothing is forced to stable storage.
// The error names the step and its path, so its text reads
// "写入 <temporary path> 失败：<reason>" or "提交 <final path> 失败：<reason>".
// REQUIRES: no other replace of the same file at the same time (they would
// share the temporary file).
OsResult<void> replace_file(const std::filesystem::path& final_path, std::string_view contents,
                            const ReplaceOptions& options = {});

// Opens `path` with `flags` (plus close-on-exec; `mode` for a file O_CREAT
// makes, before the umask) and keeps it only when it is a regular file. The
// open does not block and the descriptor stays non-blocking. The error is the
// errno of the failed call: EISDIR for a directory, kErrNotRegularFile for a
// FIFO (with a reader or without), a socket or a device.
OsResult<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes all of `bytes` to `fd`, going on after short and interrupted writes.
// The error is the errno of the failed call.
OsResult<void> write_all(int fd, std::string_view bytes);

inline constexpr std::size_t kDefaultReadLimit = 1024 * 1024;

// The whole of a regular file (links followed) of at most `max_bytes`; a
// larger one fails with EFBIG. The error is the errno of the failed call, or
// kErrNotRegularFile.
OsResult<std::string> read_file(const std::filesystem::path& path,
                                std::size_t max_bytes = kDefaultReadLimit);

// Opens a regular file for appending (creating it with `mode` before the
// umask), writes all of `bytes`, closes. The error is the errno of the failed
// call, or kErrNotRegularFile.
OsResult<void> append_file(const std::filesystem::path& path, std::string_view bytes,
                           mode_t mode = 0666);

// Like mkdir -p, creating each missing directory with `mode` before the umask.
OsResult<void> make_directories(const std::filesystem::path& path, mode_t mode);

}  // namespace tarnwick::platform
