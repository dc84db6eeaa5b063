#include "supervisor/server_log.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/fs.h"
#include "platform/os_error.h"

namespace tarnwick::supervisor {

Result<platform::UniqueFd> open_server_log(const std::filesystem::path& path) {
  auto fd = platform::open_regular(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!fd) return fail(fd.error().text());
  // Writes to a regular file never wait anyway; the flag would only reach the
  // server's standard error, which shares this open file.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(platform::OsError(errno).text());
  return std::move(*fd);
}

}  // namespace tarnwick::supervisor
