// What the shell does with a window's frame, the top-level widget around the
// page: its size, place and stacking. Main thread only.
#pragma once

#include <QSize>
#include <QWidget>

namespace tarnwick::qt_shell {

// A fixed-size frame keeps the new size as its only one.
void set_inner_size(QWidget& frame, QSize size, bool resizable);
void center_on_screen(QWidget& frame);
void raise_and_activate(QWidget& frame);
void restore_if_minimized(QWidget& frame);

}  // namespace tarnwick::qt_shell
