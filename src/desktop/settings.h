// The one owner of the desktop switches while the shell runs.
//
// Keeps four things in step: the switches in memory, desktop.toml, the login
// registration and the two tray check items. Every change goes through apply(),
// which also reports the outcome in desktop.status.json.
//
// Threads: the switches can be read from any thread, and a read never waits
// for a backend, file or menu call. Changes run one at a time, which the
// shell ensures by making every change on the main thread (setup, the tray
// menu, the posted desktop-apply).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/backend.h"
#include "base/mutex.h"
#include "platform/shell.h"
#include "prefs/prefs.h"

namespace tarnwick::desktop {

// The outcome of the last change of the switches, for whoever asked for it.
inline constexpr std::string_view kOutcomeFileName = "desktop.status.json";

// The tray check items kept in step with the switches; empty until attached.
struct Items {
  platform::CheckMenuItemPtr autostart;      // id "autostart"
  platform::CheckMenuItemPtr close_to_tray;  // id "close-to-tray"
};

class Settings {
 public:
  static std::shared_ptr<Settings> create(std::filesystem::path data_root,
                                          std::unique_ptr<autostart::Backend> backend,
                                          prefs::Prefs prefs);

  // Any thread.
  bool autostart() const EXCLUDES(prefs_mutex_);
  bool close_to_tray() const EXCLUDES(prefs_mutex_);

  // Replaces any items attached before. Any thread.
  void attach_items(platform::CheckMenuItemPtr autostart, platform::CheckMenuItemPtr close_to_tray)
      EXCLUDES(items_mutex_);

  // The changes. REQUIRES: no other change at the same time (main thread only
  // in the shell). The switches' lock is never held across a backend, file or
  // menu call; the check items are marked under the items' lock alone.
  //
  // After a change, memory and the check items show what is in effect, the
  // launch-at-login switch as the system reports it, and the outcome file
  // says the same; so they do after a registration that could not be
  // changed. A change that cannot be saved leaves memory and the check items
  // as they were, although the registration may have changed; the outcome
  // file says what is in effect. desktop.toml keeps the wish: a start whose
  // registration could not be made still has it on disk for the next start.

  // Applies the switches as loaded; the outcome is already logged and in the
  // outcome file. An entry of ours that the desktop marked off is the user's
  // latest word, given since the last start: the switch takes it as off and
  // the entry stays as the desktop left it.
  void reconcile() EXCLUDES(prefs_mutex_, items_mutex_);
  Status set_autostart(bool wanted) EXCLUDES(prefs_mutex_, items_mutex_);
  // Never touches the login registration, so it cannot fail because of it.
  Status set_close_to_tray(bool wanted) EXCLUDES(prefs_mutex_, items_mutex_);

  // A request for both switches (the server's desktop-apply). Launch at login
  // first, then the file, then memory and the check items. Always writes the
  // outcome file.
  Status apply(bool autostart, bool close_to_tray, std::optional<std::string> apply_id)
      EXCLUDES(prefs_mutex_, items_mutex_);

  // Failures are only logged. As a change: not at the same time as another.
  void write_outcome(const std::optional<std::string>& apply_id, bool ok,
                     const std::optional<std::string>& error, bool autostart, bool close_to_tray);

  // The compact JSON of the outcome file at time `at`.
  static std::string outcome_json(const std::optional<std::string>& apply_id, bool ok,
                                  const std::optional<std::string>& error, bool autostart,
                                  bool close_to_tray, std::int64_t at);

 private:
  Settings(std::filesystem::path data_root, std::unique_ptr<autostart::Backend> backend,
           prefs::Prefs prefs);

  // How a change treats the login registration.
  enum class Login {
    Apply,  // brought to the wanted switch (start-up, the tray's switch, the server's request)
    Keep,   // left alone, and the file keeps the saved wish (the close-to-tray switch)
    Adopt,  // left alone, and the switch and the file take the wanted state from it
  };
  Status change(bool wanted_autostart, bool wanted_close,
                const std::optional<std::string>& apply_id, Login login)
      EXCLUDES(prefs_mutex_, items_mutex_);
  // Memory and check items take `now`, after a change that failed.
  void settle(const prefs::Prefs& now) EXCLUDES(prefs_mutex_, items_mutex_);

  // The two locks are never held together: each of these takes one and
  // excludes both.
  prefs::Prefs current() const EXCLUDES(prefs_mutex_, items_mutex_);
  void store(const prefs::Prefs& next) EXCLUDES(prefs_mutex_, items_mutex_);
  void mark_items(const prefs::Prefs& now) EXCLUDES(prefs_mutex_, items_mutex_);

  // A refused change: the outcome file says why, the desktop log too.
  Status refuse(const std::optional<std::string>& apply_id, const std::string& error,
                bool autostart, bool close_to_tray);

  const std::filesystem::path data_root_;
  const std::unique_ptr<autostart::Backend> backend_;
  mutable Mutex prefs_mutex_;
  prefs::Prefs prefs_ GUARDED_BY(prefs_mutex_);  // the switches in effect
  // desktop.toml's launch-at-login switch as last loaded or saved. Only the
  // changes touch it, and they run one at a time.
  bool saved_autostart_;
  mutable Mutex items_mutex_;
  Items items_ GUARDED_BY(items_mutex_);
};

}  // namespace tarnwick::desktop
