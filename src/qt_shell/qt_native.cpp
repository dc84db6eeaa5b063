#include "qt_shell/qt_native.h"

#include "qt_shell/qt_menu.h"
#include "qt_shell/qt_menu_item.h"
#include "qt_shell/qt_tray.h"
#include "qt_shell/qt_window.h"

namespace tarnwick::qt_shell {

QWebEngineView* native_view(const platform::Window& window) {
  auto* qt = dynamic_cast<const QtWindow*>(&window);
  return qt ? qt->view() : nullptr;
}

QAction* native_action(const platform::MenuItem& item) {
  auto* qt = dynamic_cast<const QtItem*>(&item);
  return qt ? qt->action() : nullptr;
}

QMenu* native_menu(const platform::Menu& menu) {
  auto* qt = dynamic_cast<const QtMenu*>(&menu);
  return qt ? qt->menu() : nullptr;
}

QSystemTrayIcon* native_tray(const platform::TrayIcon& tray) {
  auto* qt = dynamic_cast<const QtTray*>(&tray);
  return qt ? qt->icon() : nullptr;
}

}  // namespace tarnwick::qt_shell
