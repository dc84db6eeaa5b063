#include "qt_shell/desktop_notifications.h"

namespace tarnwick::qt_shell {

// The status item's message is the system's own notification there.
void notify_desktop(const Note& note, std::function<void(const Note&)> fall_back) {
  fall_back(note);
}

bool tray_message_without_service() { return true; }

}  // namespace tarnwick::qt_shell
