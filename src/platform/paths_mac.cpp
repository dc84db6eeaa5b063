// Where macOS keeps the data directory, and how it names the executable.
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace tarnwick::platform {

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto home = home_directory();
  if (!home) return fail(home.error());
  return *home / "Library" / "Application Support" / identifier;
}

Result<std::filesystem::path> executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("无法确定可执行文件路径");
  buffer.resize(std::strlen(buffer.c_str()));
  // dyld gives the path the process was started by, which can be relative
  // ("./TarnwickApp") and would then not lead to the bundle's Resources.
  if (char* resolved = ::realpath(buffer.c_str(), nullptr)) {
    std::filesystem::path absolute(resolved);
    std::free(resolved);
    return absolute;
  }
  return std::filesystem::path(buffer);
}

}  // namespace tarnwick::platform
