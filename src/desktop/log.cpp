#include "desktop/log.h"

#include <unistd.h>

#include <string>

#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::desktop {

void log(const std::filesystem::path& data_root, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds_now()) + "] ";
  line.append(message);
  line.push_back('\n');
  (void)platform::append_file(data_root / kLogFileName, line, 0666);

  // One write, so the echo is not interleaved with other writers mid-line.
  std::string echo(message);
  echo.push_back('\n');
  (void)platform::write_all(STDERR_FILENO, echo);
}

std::function<void(std::string_view)> logger(std::filesystem::path data_root) {
  return [root = std::move(data_root)](std::string_view message) { log(root, message); };
}

}  // namespace tarnwick::desktop
