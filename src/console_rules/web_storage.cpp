#include "console_rules/web_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace tarnwick::console_rules {
namespace {

constexpr std::string_view kProbeName = ".write-probe";

}  // namespace

Result<std::filesystem::path> app_cache_dir(std::string_view identifier) {
#ifdef __APPLE__
  auto home = home_directory();
  if (!home) return fail(home.error());
  return *home / "Library" / "Caches" / identifier;
#else
  auto cache = platform::xdg_base_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return fail(cache.error());
  return *cache / identifier;
#endif
}

Status prepare_private_dir(const std::filesystem::path& dir) {
  if (auto made = platform::make_directories(dir, 0700); !made) {
    return fail(failure_text("创建", dir, made.error().text()));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return fail(failure_text("读取", dir, platform::OsError(errno).text()));
  // Cookies are credentials: a folder made earlier with wider bits is narrowed.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return fail(failure_text("设置权限", dir, platform::OsError(errno).text()));
  }
  // A full disk or a read-only mount only shows when something is written.
  const auto probe = dir / kProbeName;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(failure_text("写入", probe, platform::OsError(errno).text()));
  auto written = platform::write_all(fd, std::string(4096, '\0'));
  int err = written ? 0 : written.error().err;
  if (::fsync(fd) != 0 && err == 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(probe.c_str());
  if (err != 0) return fail(failure_text("写入", probe, platform::OsError(err).text()));
  return ok();
}

}  // namespace tarnwick::console_rules
