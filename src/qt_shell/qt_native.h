// The Qt objects behind shell handles, for tests and diagnostics.
#pragma once

#include "platform/shell.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWebEngineView;

namespace tarnwick::qt_shell {

// Main thread only. nullptr when the handle is not a Qt one or its object is gone.
QWebEngineView* native_view(const platform::Window& window);
QAction* native_action(const platform::MenuItem& item);
QMenu* native_menu(const platform::Menu& menu);
QSystemTrayIcon* native_tray(const platform::TrayIcon& tray);

}  // namespace tarnwick::qt_shell
