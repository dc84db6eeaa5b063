#include "platform/os_error.h"

#include <cstring>

namespace tarnwick::platform {
namespace {

// glibc's strerror_r returns the text; the XSI form (macOS) fills the buffer.
[[maybe_unused]] const char* pick_strerror(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pick_strerror(const char* result, const char*) { return result; }

}  // namespace

std::string errno_text(int err) {
  if (err == kErrNotRegularFile) return "不是普通文件";
  char buffer[256] = {};
  const char* text = pick_strerror(strerror_r(err, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
  return text;
}

}  // namespace tarnwick::platform
