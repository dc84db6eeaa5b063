#include "config/app_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/result.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "platform/shell.h"

namespace tarnwick::config {
namespace {

constexpr std::string_view kHiddenFlag = "--hidden";

// mkdir -p with 0777 before the umask; an existing directory is success.
platform::OsResult<void> create_dirs(const std::filesystem::path& dir) {
  const auto failed = [](int err) { return std::unexpected(platform::OsError(err)); };
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == partial.root_path() || part.empty()) continue;
    // An existing non-directory shows up as ENOTDIR at the next component,
    // or as EEXIST below when it is the data root itself.
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return failed(errno);
  if (!S_ISDIR(st.st_mode)) return failed(EEXIST);
  return {};
}

}  // namespace

bool has_hidden_flag(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == kHiddenFlag; });
}

Result<AppConfig> AppConfig::load_from(const Result<std::filesystem::path>& data_dir,
                                       std::span<const std::string> args) {
  if (!data_dir) return fail("无法解析应用数据目录：" + data_dir.error());
  if (auto made = create_dirs(*data_dir); !made) {
    return fail("创建 data_root 失败 " + display_path(*data_dir) + "：" + made.error().text());
  }
  AppConfig config;
  config.data_root = *data_dir;
  config.start_hidden = has_hidden_flag(args);
  config.auto_restart = true;
  return config;
}

Result<AppConfig> AppConfig::load(const platform::App& app) {
  auto args = app->arguments();
  return load_from(app->data_dir(), args);
}

}  // namespace tarnwick::config
