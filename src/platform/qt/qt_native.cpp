#include "platform/qt/qt_native.h"

#include "qt_menu.h"
#include "qt_menu_item.h"
#include "qt_tray.h"
#include "qt_window.h"

namespace tarnwick::platform::qt {

QWebEngineView* native_view(const Window& window) {
  auto* qt = dynamic_cast<const QtWindow*>(&window);
  return qt ? qt->view() : nullptr;
}

QAction* native_action(const MenuItem& item) {
  auto* qt = dynamic_cast<const QtItem*>(&item);
  return qt ? qt->action() : nullptr;
}

QMenu* native_menu(const Menu& menu) {
  auto* qt = dynamic_cast<const QtMenu*>(&menu);
  return qt ? qt->menu() : nullptr;
}

QSystemTrayIcon* native_tray(const TrayIcon& tray) {
  auto* qt = dynamic_cast<const QtTray*>(&tray);
  return qt ? qt->icon() : nullptr;
}

}  // namespace tarnwick::platform::qt
