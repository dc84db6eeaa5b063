#include "web_profile.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <cstdio>
#include <filesystem>
#include <string>

#include "conversions.h"
#include "platform/app_info.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/web_storage.h"

namespace tarnwick::platform::qt {
namespace {

constexpr char kStorageName[] = "console";
constexpr std::string_view kNoStorage = "控制台存储不可用，本次运行不保存登录和页面数据：{}";
constexpr std::string_view kNoCache = "控制台缓存不可用，本次运行只在内存中缓存：{}";

QPointer<QWebEngineProfile>& profile_slot() {
  static QPointer<QWebEngineProfile> profile;
  return profile;
}

Result<std::filesystem::path> storage_dir() {
  auto root = app_data_dir(app_info::kIdentifier);
  if (!root) return fail(root.error());
  auto dir = *root / kWebStorageName;
  if (auto ready = prepare_private_dir(dir); !ready) return fail(ready.error());
  return dir;
}

Result<std::filesystem::path> cache_dir() {
  auto root = app_cache_dir(app_info::kIdentifier);
  if (!root) return fail(root.error());
  auto dir = *root / kWebStorageName;
  if (auto ready = prepare_private_dir(dir); !ready) return fail(ready.error());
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

QWebEngineProfile* console_profile() {
  auto& profile = profile_slot();
  if (!profile) profile = make_profile();
  return profile;
}

void release_console_profile() {
  auto& profile = profile_slot();
  delete profile.data();
  profile.clear();
}

}  // namespace tarnwick::platform::qt
