// Bringing a window forward on the desktop's terms. Main thread only.
//
// A compositor (Wayland) or a window manager that prevents focus stealing
// (X11) moves the focus only for a window that shows it was asked for: the
// token the desktop gave the launch that asked.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace tarnwick::qt_shell {

// Raises the frame and asks for the focus, with `token` where it has one
// this desktop uses. On Wayland a window not yet shown asks once the
// compositor shows it. A token the desktop could not take (empty, too long
// for its protocol, not text) is left out.
void bring_forward(QWidget& frame, const std::optional<platform::ActivationToken>& token);

// Whether `token` can be handed to the desktop at all.
bool usable_token(const std::string& token);

// X11: the launch's startup id, so that the window manager sees the focus
// request as coming from the user's action that started the launch.
// Nothing elsewhere.
void adopt_startup_id(QWidget& frame, const std::string& startup_id);

}  // namespace tarnwick::qt_shell
