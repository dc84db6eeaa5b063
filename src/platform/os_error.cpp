#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include "base/result.h"

namespace tarnwick::platform {
namespace {

// glibc's strerror_r returns the text; the XSI form (macOS) fills the buffer.
[[maybe_unused]] const char* pick_strerror(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pick_strerror(const char* result, const char*) { return result; }

std::string reason_text(int err) {
  if (err == kErrNotRegularFile) return "不是普通文件";
  char buffer[256] = {};
  const char* text = pick_strerror(strerror_r(err, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
  return text;
}

}  // namespace

std::string OsError::text() const {
  if (action.empty()) return reason_text(err);
  if (path.empty()) return failure_text(action, reason_text(err));
  return failure_text(action, path, reason_text(err));
}

bool OsError::not_found() const { return err == ENOENT; }
bool OsError::permission_denied() const { return err == EACCES || err == EPERM; }

}  // namespace tarnwick::platform
