// The tray menu in the console windows, for a desktop that shows no tray
// (GNOME without an extension): the switches, 重启 Tarnwick and 退出 stay in
// reach. Main thread only.
#pragma once

#include <QWidget>

namespace tarnwick::qt_shell {

class Registry;

// A menu bar over the page of `frame` (a console's), with one menu,
// "Tarnwick", holding the tray menu's own entries: the same texts, enabled
// states and marks, and choosing one is choosing it in the tray. It shows
// while the desktop shows no tray, and is looked at again whenever the
// window is shown or activated and whenever a StatusNotifier watcher comes
// or goes. Nothing on macOS, where the status item always shows, or without
// a tray menu.
void offer_tray_menu(QWidget& frame, const Registry& registry);

}  // namespace tarnwick::qt_shell
