#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/result.h"
#include "platform/app_info.h"
#include "platform/os_error.h"

namespace tarnwick::platform {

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

Result<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (err == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail(err != 0 ? "无法确定用户主目录：" + OsError(err).text()
                       : std::string("无法确定用户主目录：HOME 未设置，用户数据库中也没有记录"));
}

Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_directory();
  if (!home) return fail(home.error());
  return *home / fallback;
}

Result<std::filesystem::path> current_executable() {
  auto exe = executable_path();
  if (!exe) return exe;
  std::error_code ec;
  auto resolved = std::filesystem::canonical(*exe, ec);
  if (ec) return fail("无法确定本程序的路径：" + OsError(ec.value()).text());
  return resolved;
}

}  // namespace tarnwick::platform
