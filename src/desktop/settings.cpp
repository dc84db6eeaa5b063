#include "desktop/settings.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/result.h"
#include "base/text.h"
#include "desktop/log.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace tarnwick::desktop {

std::shared_ptr<Settings> Settings::create(std::filesystem::path data_root,
                                           std::unique_ptr<autostart::Backend> backend,
                                           prefs::Prefs prefs) {
  return std::shared_ptr<Settings>(new Settings(std::move(data_root), std::move(backend), prefs));
}

Settings::Settings(std::filesystem::path data_root, std::unique_ptr<autostart::Backend> backend,
                   prefs::Prefs prefs)
    : data_root_(std::move(data_root)),
      backend_(std::move(backend)),
      prefs_(prefs),
      saved_autostart_(prefs.autostart) {}

prefs::Prefs Settings::current() const {
  MutexLock lock(prefs_mutex_);
  return prefs_;
}

void Settings::store(const prefs::Prefs& next) {
  MutexLock lock(prefs_mutex_);
  prefs_ = next;
}

void Settings::mark_items(const prefs::Prefs& now) {
  MutexLock lock(items_mutex_);
  // Marks only decorate; a failure to set one changes nothing.
  if (items_.autostart) (void)items_.autostart->set_checked(now.autostart);
  if (items_.close_to_tray) (void)items_.close_to_tray->set_checked(now.close_to_tray);
}

bool Settings::autostart() const { return current().autostart; }

bool Settings::close_to_tray() const { return current().close_to_tray; }

void Settings::attach_items(platform::CheckMenuItemPtr autostart,
                            platform::CheckMenuItemPtr close_to_tray) {
  Items fresh{std::move(autostart), std::move(close_to_tray)};
  Items old;
  {
    MutexLock lock(items_mutex_);
    old = std::exchange(items_, std::move(fresh));
  }
  // `old` is released here, outside the lock.
}

void Settings::settle(const prefs::Prefs& now) {
  store(now);
  mark_items(current());
}

void Settings::reconcile() {
  const auto now = current();
  if (backend_) {
    auto registration = backend_->registration();
    if (registration && registration->present && registration->marked_off) {
      (void)change(false, now.close_to_tray, std::nullopt, Login::Adopt);
      return;
    }
  }
  (void)change(now.autostart, now.close_to_tray, std::nullopt, Login::Apply);
}

Status Settings::set_autostart(bool wanted) {
  return change(wanted, close_to_tray(), std::nullopt, Login::Apply);
}

Status Settings::set_close_to_tray(bool wanted) {
  return change(autostart(), wanted, std::nullopt, Login::Keep);
}

Status Settings::apply(bool wanted_autostart, bool wanted_close,
                       std::optional<std::string> apply_id) {
  return change(wanted_autostart, wanted_close, apply_id, Login::Apply);
}

Status Settings::refuse(const std::optional<std::string>& apply_id, const std::string& error,
                        bool autostart, bool close_to_tray) {
  write_outcome(apply_id, false, error, autostart, close_to_tray);
  log(data_root_, error);
  return fail(error);
}

Status Settings::change(bool wanted_autostart, bool wanted_close,
                        const std::optional<std::string>& apply_id, Login login) {
  const auto previous = current();
  const bool touch = login == Login::Apply;

  bool effective_autostart = login == Login::Adopt ? wanted_autostart : previous.autostart;
  bool saved_autostart = login == Login::Keep ? saved_autostart_ : wanted_autostart;
  if (touch) {
    if (!backend_) {
      // Only a wiring fault gets here; report it like any refused change.
      return refuse(apply_id, "无法调整开机自启动：没有开机自启动后端", previous.autostart,
                    previous.close_to_tray);
    }
    auto set = backend_->set(wanted_autostart);
    if (!set) {
      auto actual = backend_->is_enabled();
      const prefs::Prefs now{actual ? *actual : previous.autostart, previous.close_to_tray};
      settle(now);
      return refuse(apply_id, "无法调整开机自启动：" + set.error(), now.autostart,
                    now.close_to_tray);
    }
    // The system's own answer wins over what was asked.
    auto reported = backend_->is_enabled();
    effective_autostart = reported ? *reported : wanted_autostart;
    saved_autostart = effective_autostart;
  }

  if (auto saved = prefs::Prefs::save({saved_autostart, wanted_close}, data_root_); !saved) {
    // Memory and the check items keep the switches as they were, although
    // the registration may have changed already; the outcome file says
    // what is in effect.
    return refuse(apply_id, "无法写入桌面偏好：" + saved.error(), effective_autostart,
                  previous.close_to_tray);
  }
  saved_autostart_ = saved_autostart;

  store({effective_autostart, wanted_close});
  mark_items(current());
  write_outcome(apply_id, true, std::nullopt, effective_autostart, wanted_close);
  return ok();
}

std::string Settings::outcome_json(const std::optional<std::string>& apply_id, bool ok,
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

void Settings::write_outcome(const std::optional<std::string>& apply_id, bool ok,
                             const std::optional<std::string>& error, bool autostart,
                             bool close_to_tray) {
  std::string text;
  try {
    text = outcome_json(apply_id, ok, error, autostart, close_to_tray, unix_seconds_now());
  } catch (const std::exception& failure) {
    log(data_root_, failure_text("写入", kOutcomeFileName, failure.what()));
    return;
  }
  auto replaced = platform::replace_file(data_root_ / kOutcomeFileName, text);
  if (!replaced) {
    log(data_root_,
        failure_text("写入", kOutcomeFileName, platform::OsError(replaced.error().err).text()));
  }
}

}  // namespace tarnwick::desktop
