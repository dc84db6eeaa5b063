// The tray icon and its menu: the shell's permanent handle.
#pragma once

#include <memory>
#include <string>

#include "platform/shell.h"

namespace tarnwick::desktop {
class Settings;
}
namespace tarnwick::supervisor {
class Supervisor;
class Windows;
}  // namespace tarnwick::supervisor

namespace tarnwick::app {

struct TrayMenu {
  platform::MenuItemPtr status;
  platform::CheckMenuItemPtr autostart;
  platform::CheckMenuItemPtr close_to_tray;
  platform::MenuPtr menu;
};

// The ten entries, top to bottom; the check items start as `settings` reports.
// Main thread only (menu items are made there).
Result<TrayMenu> build_tray_menu(const platform::App& app, const desktop::Settings& settings);

// The icon with id "tarnwick", the application icon, tooltip "Tarnwick"; a
// click on it opens the menu, or on Wayland, where the tray host shows the
// menu itself, opens the console. Main thread only.
Status create_tray_icon(const platform::App& app, const TrayMenu& menu,
                        std::shared_ptr<supervisor::Supervisor> supervisor,
                        std::shared_ptr<supervisor::Windows> windows,
                        std::shared_ptr<desktop::Settings> settings);

struct TrayContext {
  std::shared_ptr<supervisor::Supervisor> supervisor;
  std::shared_ptr<supervisor::Windows> windows;
  std::shared_ptr<desktop::Settings> settings;
  platform::CheckMenuItemPtr autostart;
  platform::CheckMenuItemPtr close_to_tray;
};

// The tray menu's handler. Main thread only (the shell calls it there): a
// switch is a Settings change, and a refused one opens the notice window;
// "退出" asks the page of every console window first (Windows::ask_every_page)
// and ends the shell once all agree, closing nothing when one stays.
void handle_tray_menu(const platform::App& app, const TrayContext& context, const std::string& id);

// The end of the shell, as the tray's "退出" and the system's quit requests
// have it: the server is stopped and waited for first, then an exit with
// code 0. Main thread only.
void quit_shell(const platform::App& app, supervisor::Supervisor& supervisor);

}  // namespace tarnwick::app
