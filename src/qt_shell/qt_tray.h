// A tray icon over a QSystemTrayIcon.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/shell.h"
#include "qt_shell/main_loop.h"

class QSystemTrayIcon;

namespace tarnwick::qt_shell {

// set_tooltip is thread-safe: off the main thread it is posted.
class QtTray final : public platform::TrayIcon, public std::enable_shared_from_this<QtTray> {
 public:
  // Whether `desc` can be built: an id, a usable image, a Qt menu or none.
  static Status check(const platform::TraySpec& desc);
  // Main thread only. The icon with its menu and hooks, not shown yet; `desc`
  // has passed check(). Menu choices reach `desc.on_menu` with `shell`.
  static std::shared_ptr<QtTray> create(std::shared_ptr<MainLoop> loop, platform::TraySpec desc,
                                        std::weak_ptr<platform::Shell> shell);

  QtTray(std::shared_ptr<MainLoop> loop, std::string id, platform::MenuPtr menu);
  QtTray(const QtTray&) = delete;
  QtTray& operator=(const QtTray&) = delete;
  // Any thread.
  ~QtTray() override;

  const std::string& id() const override { return id_; }
  Status set_tooltip(std::string text) override;

  // Main thread only.
  void show();
  QSystemTrayIcon* icon() const { return icon_; }
  // The tray's own message beside the icon; the icon itself does not change.
  void show_message(const QString& title, const QString& body, bool failed);
  // Through the spec's notice hook; false without one.
  bool show_notice(const QString& title, const QString& body);

 private:
  const std::shared_ptr<MainLoop> loop_;
  const std::string id_;
  const platform::MenuPtr menu_;  // the icon shows it
  QSystemTrayIcon* icon_ = nullptr;
  std::weak_ptr<platform::Shell> shell_;
  std::function<void(const platform::App&, const std::string&, const std::string&)> notice_;
};

}  // namespace tarnwick::qt_shell
