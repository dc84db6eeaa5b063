#include "single_instance/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnwick::single_instance {
namespace {

bool absolute_env(const char* name, std::string& out) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return false;
  out = value;
  return true;
}

std::string unsafe_dir(const std::string& dir, const std::string& why) {
  return "单实例目录 " + display_path(dir) + " 不安全：" + why;
}

// Made just now, so ours; the umask may have taken bits we need.
Status restore_mode(const std::string& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), 0700) != 0) {
    return fail("设置单实例目录 " + display_path(dir) + " 的权限失败：" +
                platform::OsError(errno).text());
  }
  return ok();
}

Status check_private(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(failure_text("读取单实例目录", dir, platform::OsError(errno).text()));
  }
  if (S_ISLNK(st.st_mode)) return fail(unsafe_dir(dir, "它是符号链接"));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe_dir(dir, "它不是目录"));
  if (st.st_uid != ::geteuid()) {
    return fail(unsafe_dir(dir, "它属于用户 " + std::to_string(st.st_uid)));
  }
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(unsafe_dir(dir, std::string("权限为 ") + mode + "，应为 0700"));
  }
  return ok();
}

}  // namespace

bool valid_identifier(std::string_view identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('/') == std::string_view::npos &&
         identifier.find('\0') == std::string_view::npos;
}

std::string runtime_dir(std::string_view identifier) {
  const std::string per_uid = std::string(identifier) + "-" + std::to_string(::geteuid());
  std::string base;
#ifdef __APPLE__
  if (!absolute_env("TMPDIR", base)) base = "/tmp";
  return join_path(base, per_uid);
#else
  if (absolute_env("XDG_RUNTIME_DIR", base)) return join_path(base, identifier);
  return join_path("/tmp", per_uid);
#endif
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += name;
  return out;
}

// The directory must be ours alone: never follow a symlink into someone
// else's directory and never change the mode or owner of one we did not make.
Status prepare_runtime_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    if (auto restored = restore_mode(dir); !restored) return restored;
  } else if (errno != EEXIST) {
    return fail(failure_text("创建单实例目录", dir, platform::OsError(errno).text()));
  }
  return check_private(dir);
}

}  // namespace tarnwick::single_instance
