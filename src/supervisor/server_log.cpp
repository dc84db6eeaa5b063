#include "supervisor/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace tarnwick::supervisor {

platform::Result<platform::UniqueFd> open_server_log(const std::filesystem::path& path) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return platform::fail(platform::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::fail(platform::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return platform::fail(std::string(kNotARegularFile));
  // Writes to a regular file never wait anyway; the flag would only reach the
  // server's standard error, which shares this open file.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return platform::fail(platform::errno_text(errno));
  return fd;
}

}  // namespace tarnwick::supervisor
