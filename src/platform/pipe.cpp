#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_flags.h"

namespace tarnwick::platform {

OsResult<Pipe> make_pipe(bool nonblocking) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return std::unexpected(OsError(errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (const int fd : fds) {
    if (!set_close_on_exec(fd) || (nonblocking && !set_nonblocking(fd))) {
      return std::unexpected(OsError(errno));
    }
  }
  return pipe;
#else
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0) {
    return std::unexpected(OsError(errno));
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

}  // namespace tarnwick::platform
