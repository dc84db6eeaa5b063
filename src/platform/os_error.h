// The operating system's errors as the platform layer reports them, and their text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace tarnwick::platform {

// An error number of our own, beside the system's: the path names something
// other than a regular file (a FIFO, a device, a symbolic link where none may be).
inline constexpr int kErrNotRegularFile = -1;

// A failed system call: its errno, and what was being done to which file when
// only the failing function knows it (which step of a replace failed, on
// which of its two paths). A plain value.
struct OsError {
  explicit OsError(int err, std::string action = {}, std::filesystem::path path = {})
      : err(err), action(std::move(action)), path(std::move(path)) {}

  int err;
  std::string action;          // "写入"; empty when the caller's own text says what failed
  std::filesystem::path path;  // what `action` was done to; may be empty

  // The error's display text: "<action> <path> 失败：<reason>", or
  // "<action>失败：<reason>" without a path, or the reason alone without an
  // action. The reason is what the system says of `err` ("No such file or
  // directory"), "不是普通文件" for kErrNotRegularFile, and never empty.
  std::string text() const;

  bool not_found() const;          // ENOENT
  bool permission_denied() const;  // EACCES, EPERM
};

template <class T>
using OsResult = std::expected<T, OsError>;

}  // namespace tarnwick::platform
