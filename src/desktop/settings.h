// The one owner of the desktop switches while the shell runs.
//
// Keeps four things in step: the switches in memory, desktop.toml, the login
// registration and the two tray check items. Every change goes through apply(),
// which also reports the outcome in desktop.status.json. Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/backend.h"
#include "platform/shell.h"
#include "prefs/prefs.h"

namespace tarnwick::desktop {

inline constexpr std::string_view kStatusFileName = "desktop.status.json";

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

  bool autostart() const;
  bool close_to_tray() const;

  // Replaces any items attached before.
  void attach_items(platform::CheckMenuItemPtr autostart, platform::CheckMenuItemPtr close_to_tray);

  // Applies the switches as loaded; the outcome is already logged and in the status file.
  void reconcile();
  platform::Status set_autostart(bool wanted);
  platform::Status set_close_to_tray(bool wanted);

  // Launch at login first, then the file, then memory and the check items.
  // On failure memory and items are left alone. Always writes the status file.
  platform::Status apply(bool autostart, bool close_to_tray, std::optional<std::string> apply_id);

  // Failures are only logged.
  void write_status(const std::optional<std::string>& apply_id, bool ok,
                    const std::optional<std::string>& error, bool autostart, bool close_to_tray);

  // The compact JSON of the status file at time `at`.
  static std::string status_json(const std::optional<std::string>& apply_id, bool ok,
                                 const std::optional<std::string>& error, bool autostart,
                                 bool close_to_tray, std::int64_t at);

 private:
  Settings(std::filesystem::path data_root, std::unique_ptr<autostart::Backend> backend,
           prefs::Prefs prefs);

  prefs::Prefs current() const;

  const std::filesystem::path data_root_;
  const std::unique_ptr<autostart::Backend> backend_;
  // The two locks are never held together.
  mutable std::mutex prefs_mutex_;
  prefs::Prefs prefs_;
  mutable std::mutex items_mutex_;
  Items items_;
};

}  // namespace tarnwick::desktop
