#include "platform/process_spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform {
namespace {

// Moves `fd` to a number above 2, keeping close-on-exec; -1 with errno set
// when that fails (the original is closed either way).
int lift_above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

}  // namespace

ExecArgv::ExecArgv(const std::string& path, std::span<const std::string> args) {
  storage_.reserve(args.size() + 1);
  storage_.push_back(path);
  for (const auto& a : args) storage_.push_back(a);
  pointers_.reserve(storage_.size() + 1);
  for (auto& s : storage_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

OsResult<Pipe> make_pipe_above_stdio() {
  auto made = make_pipe();
  if (!made) return std::unexpected(made.error());
  UniqueFd read_end(lift_above_stdio(made->read.release()));
  const int read_errno = errno;
  UniqueFd write_end(lift_above_stdio(made->write.release()));
  if (!read_end) return std::unexpected(OsError(read_errno));
  if (!write_end) return std::unexpected(OsError(errno));
  return Pipe{std::move(read_end), std::move(write_end)};
}

}  // namespace tarnwick::platform
