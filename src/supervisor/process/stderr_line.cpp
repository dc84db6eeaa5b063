#include "supervisor/process/stderr_line.h"

#include <unistd.h>

#include <string>

#include "platform/fs.h"

namespace tarnwick::supervisor {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)platform::write_all(STDERR_FILENO, line);
}

}  // namespace tarnwick::supervisor
