// The tray as a desktop's tray host sees it: a private D-Bus session bus with
// a minimal StatusNotifierWatcher (tests/tools/sni_tool), through which a test
// reads the icon's tooltip and menu and clicks its entries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace tarnwick::testing {

// dbus-daemon --session of its own, stopped on destruction.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool ok() const { return !address_.empty(); }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct TrayItem {
  std::string service;
  std::string path;
};

// One menu entry with the protocol's defaults filled in.
struct TrayEntry {
  int id = 0;
  int depth = 0;     // 0 for the menu's own entries
  std::string type;  // "standard" or "separator"
  bool enabled = true;
  std::string toggle_type;  // "checkmark", "radio" or "" for a plain entry
  int toggle_state = -1;    // 1 marked, 0 unmarked, -1 none
  std::string label;
};

// The watcher, owning org.kde.StatusNotifierWatcher on `bus` until destroyed.
// Start it before the application: Qt looks for a tray host once.
class TrayHost {
 public:
  explicit TrayHost(const SessionBus& bus);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  bool ok() const { return ready_; }

  // The first item that registered, waiting for it up to `timeout`.
  std::optional<TrayItem> wait_item(std::chrono::milliseconds timeout = patience());

  std::optional<std::vector<TrayEntry>> menu(const TrayItem& item) const;
  // Sends "clicked" to the entry with exactly that label.
  bool click(const TrayItem& item, const std::string& label) const;
  std::optional<std::string> tooltip(const TrayItem& item) const;
  // Every tooltip title the item has shown so far, as a tray host following
  // its announcements saw them, with when each was announced.
  struct Shown {
    std::chrono::steady_clock::time_point at;
    std::string title;
  };
  std::vector<Shown> tooltips();
  // A primary click on the icon itself; with a token, handed first as a
  // Wayland tray host hands its xdg-activation token.
  bool activate(const TrayItem& item, const std::string& token = "") const;
  // Id, Title, Status, Category, ItemIsMenu, IconPixmap (sizes), Menu.
  std::optional<std::map<std::string, std::string>> properties(const TrayItem& item) const;

 private:
  bool read_line(std::string& line, std::chrono::milliseconds timeout);
  void take(const std::string& line);
  void drain();
  std::optional<std::string> tool(const std::vector<std::string>& args) const;

  std::string address_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  bool ready_ = false;
  std::optional<TrayItem> item_;
  std::vector<Shown> tooltips_;
};

// One Notify call as the notification service received it.
struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// A desktop notification service (tests/tools/notify_recorder) owning
// org.freedesktop.Notifications on `bus` until destroyed, recording every
// Notify it receives in `file` as one JSON object a line. `refuse` answers
// each with an error instead of taking it. Start it before the application.
class NotificationService {
 public:
  NotificationService(const SessionBus& bus, std::filesystem::path file, bool refuse = false);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  bool ok() const { return ready_; }

  // Every notification received so far as its JSON line, waiting up to
  // `timeout` for there to be at least `count`.
  std::vector<std::string> received(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every call so far, in the order they came.
  std::vector<Notification> calls() const;
  // The calls whose summary or body holds `text`.
  std::vector<Notification> calls_with(const std::string& text) const;

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// What a screen reader sees: one accessible object of an application.
struct Accessible {
  std::string window;  // the top-level window's name
  std::string role;    // AT-SPI's role name: "push button", "label", ...
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

// The desktop's accessibility bus (at-spi-bus-launcher with its registry) on
// `bus`, until destroyed. Start it before the application, and give the
// application QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1: Qt then exports its widgets
// there, as it does for a screen reader.
class AccessibilityBus {
 public:
  AccessibilityBus(const SessionBus& bus, const std::filesystem::path& runtime_dir);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  bool ok() const { return !a11y_address_.empty(); }

  // The visible objects of the application named `app` (tests/tools/a11y_tree.py).
  std::vector<Accessible> objects(const std::string& app) const;
  // The first visible object of `app` with that role and name, within the
  // machine's patience.
  std::optional<Accessible> find(const std::string& app, const std::string& role,
                                 const std::string& name) const;

 private:
  std::string session_address_;
  std::string a11y_address_;
  pid_t pid_ = -1;
};

// The entry with that label, if the menu has one.
std::optional<TrayEntry> find_entry(const std::vector<TrayEntry>& menu, const std::string& label);

}  // namespace tarnwick::testing
