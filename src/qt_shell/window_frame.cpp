#include "qt_shell/window_frame.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace tarnwick::qt_shell {

void set_inner_size(QWidget& frame, QSize size, bool resizable) {
  if (resizable) {
    frame.resize(size);
  } else {
    frame.setFixedSize(size);
  }
}

void center_on_screen(QWidget& frame) {
  QScreen* screen = frame.screen() ? frame.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect geometry = frame.frameGeometry();
  geometry.moveCenter(screen->availableGeometry().center());
  frame.move(geometry.topLeft());
}

void raise_and_activate(QWidget& frame) {
  frame.raise();
  frame.activateWindow();
}

void restore_if_minimized(QWidget& frame) {
  if (frame.isMinimized()) frame.setWindowState(frame.windowState() & ~Qt::WindowMinimized);
}

}  // namespace tarnwick::qt_shell
