#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "platform/app_info.h"

namespace tarnwick::platform {
namespace {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int err = getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found);
  if (err == 0 && found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
  return fail("无法确定用户主目录");
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / "Library" / "Application Support" / identifier;
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / identifier;
  }
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / ".local" / "share" / identifier;
#endif
}

Result<std::filesystem::path> app_resource_dir(const std::filesystem::path& executable) {
  auto dir = executable.parent_path();
  if (dir.empty()) return fail("无法确定可执行文件所在目录");
#ifdef __APPLE__
  // <bundle>/Contents/MacOS/<exe> -> <bundle>/Contents/Resources
  return dir.parent_path() / "Resources";
#else
  return dir.parent_path() / "lib" / app_info::kPackageName;
#endif
}

Result<std::filesystem::path> executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("无法确定可执行文件路径");
  buffer.resize(std::strlen(buffer.c_str()));
  return std::filesystem::path(buffer);
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("无法确定可执行文件路径：" + ec.message());
  return path;
#endif
}

}  // namespace tarnwick::platform
