#include "console_rules/web_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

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
  // The folder itself, never what a link in its place points at: the engine
  // would keep credentials wherever that is.
  platform::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return fail(failure_text("打开", dir, platform::OsError(errno).text()));
  struct stat st;
  if (::fstat(folder.get(), &st) != 0)
    return fail(failure_text("读取", dir, platform::OsError(errno).text()));
  // Cookies are credentials: a folder made earlier with wider bits is narrowed.
  if ((st.st_mode & 0077) != 0 && ::fchmod(folder.get(), st.st_mode & 0700) != 0) {
    return fail(failure_text("设置权限", dir, platform::OsError(errno).text()));
  }
  // A full disk or a read-only mount only shows when something is written.
  // Whatever stands at the probe's name (a link, a FIFO) is removed, not
  // opened: the probe is made afresh or not at all.
  const auto probe = dir / kProbeName;
  const std::string name(kProbeName);
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(failure_text("写入", probe, platform::OsError(errno).text()));
  platform::UniqueFd file(
      ::openat(folder.get(), name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) return fail(failure_text("写入", probe, platform::OsError(errno).text()));
  auto written = platform::write_all(file.get(), std::string(4096, '\0'));
  int err = written ? 0 : written.error().err;
  if (::fsync(file.get()) != 0 && err == 0) err = errno;
  if (::close(file.release()) != 0 && err == 0) err = errno;
  ::unlinkat(folder.get(), name.c_str(), 0);
  if (err != 0) return fail(failure_text("写入", probe, platform::OsError(err).text()));
  return ok();
}

}  // namespace tarnwick::console_rules
