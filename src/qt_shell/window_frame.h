// What the shell does with a window's frame, the top-level widget around the
// page: its size, place and stacking, and which of its events the shell
// reports. Main thread only.
#pragma once

#include <QEvent>
#include <QSize>
#include <QWidget>
#include <optional>

#include "platform/shell.h"

namespace tarnwick::qt_shell {

// A fixed-size frame keeps the new size as its only one.
void set_inner_size(QWidget& frame, QSize size, bool resizable);
void center_on_screen(QWidget& frame);
void raise_and_activate(QWidget& frame);
void restore_if_minimized(QWidget& frame);

// The frame events the shell reports (closing aside); nothing for the others.
std::optional<platform::WindowEvent> reported_event(QEvent::Type type);

}  // namespace tarnwick::qt_shell
