// Windows on a desktop whose compositor places them (Wayland): the client
// learns no work area (its screens' available area is the whole output) and
// cannot move its windows, so the shell does not try. Main thread only.
#pragma once

#include <QSize>
#include <QWidget>

namespace tarnwick::qt_shell {

bool compositor_places_windows();

// The inner size asked for, where the compositor will place the window; a
// resizable window too large for the output once panels take their share
// opens maximized instead, so the compositor fits it between them.
void fit_for_compositor(QWidget& frame, QSize inner, bool resizable);

}  // namespace tarnwick::qt_shell
