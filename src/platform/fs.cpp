#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tarnwick::platform {
namespace {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_directory(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes and reports the error of close itself (NFS and full disks may only
// say so here).
bool close_checked(int fd, int& err) {
  if (::close(fd) != 0 && errno != EINTR) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

OsResult<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  UniqueFd fd(open_retrying(path.c_str(), flags | O_NONBLOCK, mode));
  // Opening a FIFO without a reader, a socket or an absent device gives
  // ENXIO, which says the same.
  if (!fd) return std::unexpected(OsError(errno == ENXIO ? kErrNotRegularFile : errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(OsError(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(OsError(S_ISDIR(st.st_mode) ? EISDIR : kErrNotRegularFile));
  return fd;
}

std::filesystem::path temp_path_for(const std::filesystem::path& final_path) {
  auto temp = final_path;
  temp += ".tmp";
  return temp;
}

OsResult<void> replace_file(const std::filesystem::path& final_path, std::string_view contents,
                            const ReplaceOptions& options) {
  const auto temp = temp_path_for(final_path);
  // unlink, not remove: a directory squatting on the temporary name is not ours to delete.
  const auto drop_temp = [&] { ::unlink(temp.c_str()); };

  int err = 0;
  // Created afresh: whatever stands at the name (a leftover, a planted link,
  // a FIFO) is moved aside, never opened.
  int unlink_err = 0;
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) unlink_err = errno;
  const int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK,
                               options.mode);
  if (fd < 0) {
    err = errno;
    // The name stayed taken: say by what, not just that it exists.
    if (err == EEXIST) err = is_directory(temp.c_str()) ? EISDIR : (unlink_err ? unlink_err : err);
    if (!options.keep_temp_on_write_failure) drop_temp();
    return std::unexpected(OsError(err, "写入", temp));
  }
  const auto written = write_all(fd, contents);
  int close_err = 0;
  const bool closed = close_checked(fd, close_err);
  if (!written || !closed) {
    if (!options.keep_temp_on_write_failure) drop_temp();
    return std::unexpected(OsError(written ? close_err : written.error().err, "写入", temp));
  }

  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    err = errno;
    drop_temp();
    return std::unexpected(OsError(err, "提交", final_path));
  }
  return {};
}

OsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

OsResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  int err = 0;
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      err = EFBIG;
      break;
    }
  }
  if (err != 0) return std::unexpected(OsError(err));
  return out;
}

OsResult<void> append_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  if (!fd) return std::unexpected(fd.error());
  const auto written = write_all(fd->get(), bytes);
  int close_err = 0;
  const bool closed = close_checked(fd->release(), close_err);
  if (!written) return written;
  if (!closed) return std::unexpected(OsError(close_err));
  return {};
}

OsResult<void> make_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(OsError(errno));
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = make_directories(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(OsError(errno));
  return {};
}

}  // namespace tarnwick::platform
