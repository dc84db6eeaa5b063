// Linux: the flags come with the call that makes the descriptor.
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.h"

namespace tarnwick::platform {

OsResult<UniqueFd> open_stream_socket(int family, bool nonblocking) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return std::unexpected(OsError(errno));
  return fd;
}

OsResult<UniqueFd> accept_connection(int listen_fd) {
  for (;;) {
    UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) return fd;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(OsError(errno));
  }
}

std::optional<uid_t> peer_user_id(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

}  // namespace tarnwick::platform
