// The data directory and the executable path on Linux (and any POSIX system
// but macOS).
#include <filesystem>
#include <system_error>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace tarnwick::platform {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  return *data / identifier;
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("无法确定可执行文件路径：" + OsError(ec.value()).text());
  return path;
}

}  // namespace tarnwick::platform
