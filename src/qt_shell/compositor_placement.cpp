#include "qt_shell/compositor_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QScreen>

namespace tarnwick::qt_shell {
namespace {

// The share of the output a window may take and still leave room for the
// panels the compositor does not tell of.
constexpr double kRoomForPanels = 0.9;

void maximize(QWidget& frame) { frame.setWindowState(frame.windowState() | Qt::WindowMaximized); }

// Qt's Wayland platform tells the compositor of a state only once the window
// is shown: a state set before is not sent.
class MaximizeWhenShown final : public QObject {
 public:
  explicit MaximizeWhenShown(QWidget& frame) : QObject(&frame), frame_(frame) {
    frame.installEventFilter(this);
  }

  static void arrange(QWidget& frame) {
    for (QObject* child : frame.children()) {
      if (dynamic_cast<MaximizeWhenShown*>(child)) return;
    }
    new MaximizeWhenShown(frame);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &frame_ && event->type() == QEvent::Show) {
      frame_.removeEventFilter(this);
      QMetaObject::invokeMethod(
          this,
          [this] {
            maximize(frame_);
            deleteLater();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget& frame_;
};

}  // namespace

bool compositor_places_windows() {
  return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

void fit_for_compositor(QWidget& frame, QSize inner, bool resizable) {
  const QScreen* screen = frame.screen() ? frame.screen() : QGuiApplication::primaryScreen();
  const QSize output = screen ? screen->geometry().size() : inner;
  const QSize room(static_cast<int>(output.width() * kRoomForPanels),
                   static_cast<int>(output.height() * kRoomForPanels));
  if (!resizable) {
    frame.setFixedSize(inner.boundedTo(room));
    return;
  }
  if (inner.width() <= room.width() && inner.height() <= room.height()) {
    frame.resize(inner);
    return;
  }
  // A resize would take a maximized window out of that state; the size asked
  // for is where it returns to when the user restores it.
  if (frame.isMaximized()) return;
  frame.resize(inner);
  if (frame.isVisible()) {
    maximize(frame);
  } else {
    MaximizeWhenShown::arrange(frame);
  }
}

}  // namespace tarnwick::qt_shell
