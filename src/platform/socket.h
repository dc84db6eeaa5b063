// Stream sockets that never raise SIGPIPE and never leak into a child.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnwick::platform {

// Flags for every send() on these sockets: a peer that has gone then makes the
// send fail with EPIPE instead of killing the shell.
#ifdef __APPLE__
inline constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on every socket instead
#else
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A close-on-exec SOCK_STREAM socket of `family`, non-blocking when asked.
// The error is the errno of the failed call. Any thread.
OsResult<UniqueFd> open_stream_socket(int family, bool nonblocking);

// The next connection on `listen_fd` as a non-blocking socket like those
// above, going on after EINTR and ECONNABORTED. The error is the errno of the
// failed accept. Any thread.
OsResult<UniqueFd> accept_connection(int listen_fd);

// The effective user id of the process at the other end of a connected Unix
// socket; nothing when the system does not tell. Any thread.
std::optional<uid_t> peer_user_id(int fd);

}  // namespace tarnwick::platform
