#include "qt_shell/own_close.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace tarnwick::qt_shell {
namespace {

// On the frame itself: the close event is delivered within close(), on the
// same thread, and the frame may be closed from any layer of the shell.
constexpr char kClosingAsShell[] = "tarnwickClosingAsShell";

}  // namespace

bool close_as_shell(QWidget& frame) {
  const QPointer<QWidget> guard(&frame);
  const QVariant before = frame.property(kClosingAsShell);
  frame.setProperty(kClosingAsShell, true);
  const bool closed = frame.close();
  if (guard) guard->setProperty(kClosingAsShell, before);
  return closed;
}

bool closing_as_shell(const QWidget& frame) { return frame.property(kClosingAsShell).toBool(); }

}  // namespace tarnwick::qt_shell
