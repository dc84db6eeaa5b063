#include "desktop/settings.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "desktop/log.h"
#include "platform/fs.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tarnwick::desktop {

std::shared_ptr<Settings> Settings::create(std::filesystem::path data_root,
                                           std::unique_ptr<autostart::Backend> backend,
                                           prefs::Prefs prefs) {
  return std::shared_ptr<Settings>(new Settings(std::move(data_root), std::move(backend), prefs));
}

Settings::Settings(std::filesystem::path data_root, std::unique_ptr<autostart::Backend> backend,
                   prefs::Prefs prefs)
    : data_root_(std::move(data_root)), backend_(std::move(backend)), prefs_(prefs) {}

prefs::Prefs Settings::current() const {
  platform::MutexLock lock(prefs_mutex_);
  return prefs_;
}

void Settings::store(const prefs::Prefs& next) {
  platform::MutexLock lock(prefs_mutex_);
  prefs_ = next;
}

void Settings::mark_items(const prefs::Prefs& now) {
  platform::MutexLock lock(items_mutex_);
  // Marks only decorate; a failure to set one changes nothing.
  if (items_.autostart) (void)items_.autostart->set_checked(now.autostart);
  if (items_.close_to_tray) (void)items_.close_to_tray->set_checked(now.close_window_to_tray);
}

bool Settings::autostart() const { return current().autostart; }

bool Settings::close_to_tray() const { return current().close_window_to_tray; }

void Settings::attach_items(platform::CheckMenuItemPtr autostart,
                            platform::CheckMenuItemPtr close_to_tray) {
  Items fresh{std::move(autostart), std::move(close_to_tray)};
  Items old;
  {
    platform::MutexLock lock(items_mutex_);
    old = std::exchange(items_, std::move(fresh));
  }
  // `old` is released here, outside the lock.
}

void Settings::reconcile() {
  const auto now = current();
  (void)apply(now.autostart, now.close_window_to_tray, std::nullopt);
}

platform::Status Settings::set_autostart(bool wanted) {
  return apply(wanted, close_to_tray(), std::nullopt);
}

platform::Status Settings::set_close_to_tray(bool wanted) {
  return apply(autostart(), wanted, std::nullopt);
}

platform::Status Settings::refuse(const std::optional<std::string>& apply_id,
                                  const std::string& error, bool autostart, bool close_to_tray) {
  write_status(apply_id, false, error, autostart, close_to_tray);
  log(data_root_, error);
  return platform::fail(error);
}

platform::Status Settings::apply(bool wanted_autostart, bool wanted_close,
                                 std::optional<std::string> apply_id) {
  const auto previous = current();

  if (!backend_) {
    // Only a wiring fault gets here; report it like any refused change.
    return refuse(apply_id, "无法调整开机自启动：没有开机自启动后端", previous.autostart,
                  previous.close_window_to_tray);
  }

  if (auto set = backend_->set(wanted_autostart); !set) {
    auto actual = backend_->is_enabled();
    return refuse(apply_id, "无法调整开机自启动：" + set.error(),
                  actual ? *actual : previous.autostart, previous.close_window_to_tray);
  }

  // The system's own answer wins over what was asked.
  auto reported = backend_->is_enabled();
  const bool effective_autostart = reported ? *reported : wanted_autostart;

  const prefs::Prefs next{effective_autostart, wanted_close};
  if (auto saved = prefs::Prefs::save(next, data_root_); !saved) {
    return refuse(apply_id, "无法写入桌面偏好：" + saved.error(), effective_autostart,
                  previous.close_window_to_tray);
  }

  store(next);
  mark_items(current());
  write_status(apply_id, true, std::nullopt, effective_autostart, wanted_close);
  return platform::ok();
}

std::string Settings::status_json(const std::optional<std::string>& apply_id, bool ok,
                                  const std::optional<std::string>& error, bool autostart,
                                  bool close_to_tray, std::int64_t at) {
  // ordered_json keeps the members in insertion order, which is the order readers expect.
  nlohmann::ordered_json applied;
  applied["autostart"] = autostart;
  applied["close_window_to_tray"] = close_to_tray;

  nlohmann::ordered_json status;
  status["applied"] = std::move(applied);
  status["apply_id"] = apply_id ? nlohmann::ordered_json(*apply_id) : nlohmann::ordered_json();
  status["at"] = at;
  status["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json();
  status["ok"] = ok;
  // An identifier from the server need not be UTF-8: replace bad bytes rather
  // than let dump() throw.
  return status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Settings::write_status(const std::optional<std::string>& apply_id, bool ok,
                            const std::optional<std::string>& error, bool autostart,
                            bool close_to_tray) {
  std::string text;
  try {
    text = status_json(apply_id, ok, error, autostart, close_to_tray, platform::unix_seconds_now());
  } catch (const std::exception& failure) {
    log(data_root_, platform::failure_text("写入", kStatusFileName, failure.what()));
    return;
  }
  auto replaced = platform::replace_file(data_root_ / kStatusFileName, text);
  if (!replaced) {
    log(data_root_, platform::failure_text("写入", kStatusFileName,
                                           platform::errno_text(replaced.error().err)));
  }
}

}  // namespace tarnwick::desktop
