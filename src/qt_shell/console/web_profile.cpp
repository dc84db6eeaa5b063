#include "qt_shell/console/web_profile.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "console_rules/web_storage.h"
#include "platform/app_info.h"
#include "platform/paths.h"
#include "qt_shell/conversions.h"
#include "qt_shell/language.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kStorageName[] = "console";
constexpr std::string_view kNoStorage = "控制台存储不可用，本次运行不保存登录和页面数据：{}";
constexpr std::string_view kNoCache = "控制台缓存不可用，本次运行只在内存中缓存：{}";

Result<std::filesystem::path> storage_dir() {
  auto root = platform::app_data_dir(platform::app_info::kIdentifier);
  if (!root) return fail(root.error());
  auto dir = *root / console_rules::kWebStorageName;
  if (auto ready = console_rules::prepare_private_dir(dir); !ready) return fail(ready.error());
  return dir;
}

Result<std::filesystem::path> cache_dir() {
  auto root = console_rules::app_cache_dir(platform::app_info::kIdentifier);
  if (!root) return fail(root.error());
  auto dir = *root / console_rules::kWebStorageName;
  if (auto ready = console_rules::prepare_private_dir(dir); !ready) return fail(ready.error());
  return dir;
}

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QWebEngineProfile* make_profile() {
  auto storage = storage_dir();
  if (!storage) {
    std::fprintf(stderr, "%s\n", fill_template(kNoStorage, {storage.error()}).c_str());
    // An unnamed profile is off the record: in memory only.
    return new QWebEngineProfile(QCoreApplication::instance());
  }
  auto* profile =
      new QWebEngineProfile(QString::fromLatin1(kStorageName), QCoreApplication::instance());
  profile->setPersistentStoragePath(qpath(*storage));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  if (auto cache = cache_dir()) {
    profile->setCachePath(qpath(*cache));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  } else {
    std::fprintf(stderr, "%s\n", fill_template(kNoCache, {cache.error()}).c_str());
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  }
  return profile;
}

}  // namespace

QWebEngineProfile* console_profile(ShellState& state) {
  if (!state.console_profile) {
    state.console_profile = make_profile();
    state.console_profile->setHttpAcceptLanguage(QString::fromLatin1(kAcceptLanguage));
  }
  return state.console_profile;
}

void release_console_profile(ShellState& state) {
  delete state.console_profile.data();
  state.console_profile.clear();
}

}  // namespace tarnwick::qt_shell
