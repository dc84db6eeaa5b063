// The desktop's own notifications, one implementation per platform. Main
// thread only.
#pragma once

#include <functional>

#include "qt_shell/notifier.h"

namespace tarnwick::qt_shell {

// Sends `note` to the desktop's notification service and returns at once;
// `fall_back` gets the note back, later, when there is no service or it
// fails to take the note.
void notify_desktop(const Note& note, std::function<void(const Note&)> fall_back);

// Whether the tray's own message reaches the user where the service did not
// take a note. On Linux a StatusNotifier tray's message is a call of that
// very service, so only an XEmbed tray (which draws its own) shows one.
bool tray_message_without_service();

}  // namespace tarnwick::qt_shell
