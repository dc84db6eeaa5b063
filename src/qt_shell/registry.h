// The shell's windows by label and tray icons by id.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::qt_shell {

class QtTray;
class QtWindow;

// Thread-safe: looked up from any thread, changed on the main thread.
class Registry {
 public:
  // nullptr when no window has that label.
  std::shared_ptr<QtWindow> window(std::string_view label) const;
  bool has_window(std::string_view label) const;
  std::vector<std::shared_ptr<QtWindow>> windows() const;
  // Keeps an earlier window with the same label.
  void add_window(std::string label, std::shared_ptr<QtWindow> window);
  // Frees the label if `window` still holds it.
  void remove_window(std::string_view label, const QtWindow* window);

  // nullptr when no icon has that id.
  std::shared_ptr<QtTray> tray(std::string_view id) const;
  bool has_tray(std::string_view id) const;
  // Keeps an earlier icon with the same id.
  void add_tray(std::string id, std::shared_ptr<QtTray> tray);
  std::vector<std::shared_ptr<QtTray>> trays() const;
  // Every icon, now no longer registered.
  std::vector<std::shared_ptr<QtTray>> take_trays();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<QtWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<QtTray>, std::less<>> trays_;
};

}  // namespace tarnwick::qt_shell
