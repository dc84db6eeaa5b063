// macOS: no SOCK_CLOEXEC, accept4 or MSG_NOSIGNAL, so every descriptor gets
// its flags and SO_NOSIGPIPE right after it is made.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_flags.h"
#include "platform/socket.h"

namespace tarnwick::platform {
namespace {

bool no_sigpipe(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}

}  // namespace

OsResult<UniqueFd> open_stream_socket(int family, bool nonblocking) {
  UniqueFd fd(::socket(family, SOCK_STREAM, 0));
  if (!fd) return std::unexpected(OsError(errno));
  if (!set_close_on_exec(fd.get()) || (nonblocking && !set_nonblocking(fd.get())) ||
      !no_sigpipe(fd.get())) {
    return std::unexpected(OsError(errno));
  }
  return fd;
}

OsResult<UniqueFd> accept_connection(int listen_fd) {
  for (;;) {
    UniqueFd fd(::accept(listen_fd, nullptr, nullptr));
    if (fd) {
      // One that cannot be made safe is dropped; its peer sees it close.
      if (set_close_on_exec(fd.get()) && set_nonblocking(fd.get()) && no_sigpipe(fd.get())) {
        return fd;
      }
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(OsError(errno));
  }
}

std::optional<uid_t> peer_user_id(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
}

}  // namespace tarnwick::platform
