// What the shell does with a window's frame, the top-level widget around the
// page: its size, place and stacking. Main thread only.
//
// A window gets the size it asks for, centred, whenever its frame fits in
// the available area of its screen (the screen less the panels and docks);
// on a smaller screen it gets as much as fits, title bar on the screen. It
// stays so when the window manager adds its decorations after the window is
// shown, when its screen goes away (it is then on another one) and when the
// available area shrinks.
#pragma once

#include <QSize>
#include <QWidget>

namespace tarnwick::qt_shell {

// The inner size the window asks for: given in full when it fits. A
// fixed-size frame keeps the size it gets as its only one.
void set_inner_size(QWidget& frame, QSize size, bool resizable);
// Centres the frame in the available area of its screen.
void center_on_screen(QWidget& frame);
// Places the frame on `other`'s screen, a title bar's height below and
// right of it, or further down the cascade where another window already
// stands; the cascade wraps within the available area. Before the frame is
// first shown.
void place_beside(QWidget& frame, const QWidget& other);
// Shows the frame for the first time, in front: beside `opener` when there
// is one (see place_beside), else centred.
void show_beside(QWidget& frame, const QWidget* opener);
void raise_and_activate(QWidget& frame);
void restore_if_minimized(QWidget& frame);
// Restored if minimised, shown, raised and active.
void bring_forward(QWidget& frame);

}  // namespace tarnwick::qt_shell
