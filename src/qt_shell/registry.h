// The shell's windows by label and tray icons by id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/shell.h"

namespace tarnwick::qt_shell {

class QtTray;
class QtWindow;

// Thread-safe: looked up from any thread, changed on the main thread.
class Registry {
 public:
  // nullptr when no window has that label.
  std::shared_ptr<QtWindow> window(std::string_view label) const EXCLUDES(mutex_);
  bool has_window(std::string_view label) const EXCLUDES(mutex_);
  // In the order they were added.
  std::vector<std::shared_ptr<QtWindow>> windows() const EXCLUDES(mutex_);
  // Keeps an earlier window with the same label.
  void add_window(std::string label, std::shared_ptr<QtWindow> window) EXCLUDES(mutex_);
  // Frees the label if `window` still holds it.
  void remove_window(std::string_view label, const QtWindow* window) EXCLUDES(mutex_);

  // nullptr when no icon has that id.
  std::shared_ptr<QtTray> tray(std::string_view id) const EXCLUDES(mutex_);
  bool has_tray(std::string_view id) const EXCLUDES(mutex_);
  // Keeps an earlier icon with the same id.
  void add_tray(std::string id, std::shared_ptr<QtTray> tray) EXCLUDES(mutex_);
  std::vector<std::shared_ptr<QtTray>> trays() const EXCLUDES(mutex_);
  // Every icon, now no longer registered.
  std::vector<std::shared_ptr<QtTray>> take_trays() EXCLUDES(mutex_);

  // The activation token the next window brought forward asks with; taking
  // it leaves none.
  void offer_activation(platform::ActivationToken token) EXCLUDES(mutex_);
  std::optional<platform::ActivationToken> take_activation() EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  struct Entry {
    std::shared_ptr<QtWindow> window;
    std::uint64_t added = 0;  // the order of addition
  };
  std::map<std::string, Entry, std::less<>> windows_ GUARDED_BY(mutex_);
  std::uint64_t added_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, std::shared_ptr<QtTray>, std::less<>> trays_ GUARDED_BY(mutex_);
  std::optional<platform::ActivationToken> activation_ GUARDED_BY(mutex_);
};

}  // namespace tarnwick::qt_shell
