#include "desktop/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"

namespace tarnwick::desktop {

void log(const std::filesystem::path& data_root, std::string_view message) {
  std::string line = "[" + std::to_string(platform::unix_seconds_now()) + "] ";
  line.append(message);
  line.push_back('\n');
  (void)platform::append_file(data_root / kLogFileName, line, 0666);

  // One write, so the echo is not interleaved with other writers mid-line.
  std::string echo(message);
  echo.push_back('\n');
  std::string_view rest = echo;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tarnwick::desktop
