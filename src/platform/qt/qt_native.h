// The Qt objects behind shell handles, for tests and diagnostics.
#pragma once

#include "platform/shell.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWebEngineView;

namespace tarnwick::platform::qt {

// Main thread only. nullptr when the handle is not a Qt one or its object is gone.
QWebEngineView* native_view(const Window& window);
QAction* native_action(const MenuItem& item);
QMenu* native_menu(const Menu& menu);
QSystemTrayIcon* native_tray(const TrayIcon& tray);

}  // namespace tarnwick::platform::qt
