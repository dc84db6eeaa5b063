#include "qt_shell/window_frame.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "qt_shell/compositor_placement.h"

namespace tarnwick::qt_shell {
namespace {

// The window manager's decorations around the frame's inner area; none
// before it has decorated the window.
QMargins decorations(const QWidget& frame) {
  const QRect outer = frame.frameGeometry();
  const QRect inner = frame.geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// The furthest `start` may lie on one axis so that `length` stays within
// [low, low + room); the low end wins when it cannot fit at all, which keeps
// the title bar and the left edge on the screen.
int clamp_start(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

// How far a window opened beside another is moved down and right, at least.
constexpr int kCascadeStep = 32;
// How many places of the cascade are tried for one that no window takes.
constexpr int kCascadeTries = 64;

// The places of windows opened one after another beside an opener: a step
// down and right of it, and on down the diagonal while the frame fits in
// the area; then back near the start, one step further right, and so on.
// A frame larger than the area starts at its top left.
class Cascade {
 public:
  Cascade(QRect area, QSize frame, QPoint opener, int step)
      : area_(area),
        room_(std::max(0, area.width() - frame.width()),
              std::max(0, area.height() - frame.height())),
        step_(std::max(1, step)) {
    start_ = opener + QPoint(step_, step_);
    // Beyond the area's end the cascade starts at its beginning.
    if (start_.x() > area_.left() + room_.width()) start_.setX(area_.left());
    if (start_.y() > area_.top() + room_.height()) start_.setY(area_.top());
    start_.setX(std::max(start_.x(), area_.left()));
    start_.setY(std::max(start_.y(), area_.top()));
    // How many places down the diagonal fit, the first included.
    per_run_ = std::max(1, (area_.top() + room_.height() - start_.y()) / step_ + 1);
  }

  // The top left of the frame of the `n`-th window (from 0).
  QPoint at(int n) const {
    const int run = n / per_run_;
    const int down = n % per_run_;
    const int x = wrap(start_.x() + (run + down) * step_, area_.left(), room_.width());
    return {x, start_.y() + down * step_};
  }

 private:
  // Within [low, low + room]: past the end it comes round from the start.
  static int wrap(int x, int low, int room) { return low + (x - low) % (room + 1); }

  QRect area_;
  QSize room_;
  int step_;
  QPoint start_;
  int per_run_ = 1;
};

// What a frame asked for and how it was placed, kept beside it so that a
// later change of its screen can place it again.
class Placement final : public QObject {
 public:
  explicit Placement(QWidget& frame) : QObject(&frame), frame_(frame) {
    frame.installEventFilter(this);
    // The toolkit may learn of a move and of the screen's end in either
    // order, so that the window's screen never changes for it: whatever
    // the order, the window is looked at once both are known.
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { refit_if_lost(); });
  }

  static Placement& of(QWidget& frame) {
    for (QObject* child : frame.children()) {
      if (auto* placement = dynamic_cast<Placement*>(child)) return *placement;
    }
    return *new Placement(frame);
  }

  void want(QSize inner, bool resizable) {
    wanted_ = inner;
    resizable_ = resizable;
    apply_size(wanted_);
    keep_on_screen();
  }

  void beside(const QWidget& other) {
    centred_ = false;
    if (QScreen* screen = other.screen()) frame_.setScreen(screen);
    const QScreen* screen = screen_of();
    if (!screen) return;
    const QRect opener = other.frameGeometry();
    // Undecorated (no window manager yet), a title bar is still this high.
    const int step = std::max(kCascadeStep, other.geometry().top() - opener.top());
    const Cascade cascade(screen->availableGeometry(), frame_.frameGeometry().size(),
                          opener.topLeft(), step);
    // Past the windows opened beside it before, so that each shows.
    QPoint at = cascade.at(0);
    for (int n = 0; n < kCascadeTries; ++n) {
      if (!window_at(cascade.at(n))) {
        at = cascade.at(n);
        break;
      }
    }
    frame_.move(at);
    keep_on_screen();
  }

  void centre() {
    centred_ = true;
    const QScreen* screen = screen_of();
    if (!screen) return;
    QRect outer = frame_.frameGeometry();
    outer.moveCenter(screen->availableGeometry().center());
    frame_.move(outer.topLeft());
    keep_on_screen();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &frame_) return false;
    switch (event->type()) {
      case QEvent::Show:
        follow_screen();
        [[fallthrough]];
      case QEvent::Move:
        refit_if_lost();
        [[fallthrough]];
      case QEvent::Resize:
        // Decorations arrive after the window is shown, and make the frame
        // taller than the room it was given: placed again once, as first asked.
        if (!decorated_ && !decorations(frame_).isNull()) {
          decorated_ = true;
          QMetaObject::invokeMethod(
              this, [this] { place_again(); }, Qt::QueuedConnection);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Another shown window whose frame starts at `at`.
  bool window_at(QPoint at) const {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [&](const QWidget* window) {
      return window != &frame_ && window->isVisible() && window->frameGeometry().topLeft() == at;
    });
  }

  QScreen* screen_of() const {
    QScreen* screen = frame_.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
  }

  // The inner size that lets the decorated frame fit in the available area.
  QSize room() const {
    const QScreen* screen = screen_of();
    if (!screen) return wanted_;
    const QMargins frame = decorations(frame_);
    const QSize available = screen->availableGeometry().size();
    return {std::max(1, available.width() - frame.left() - frame.right()),
            std::max(1, available.height() - frame.top() - frame.bottom())};
  }

  void apply_size(QSize inner) {
    if (!wanted_.isValid()) return;
    const QSize size = inner.boundedTo(room());
    if (resizable_) {
      frame_.resize(size);
    } else {
      frame_.setFixedSize(size);
    }
  }

  void keep_on_screen() {
    const QScreen* screen = screen_of();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect outer = frame_.frameGeometry();
    const QPoint at(clamp_start(outer.left(), outer.width(), area.left(), area.width()),
                    clamp_start(outer.top(), outer.height(), area.top(), area.height()));
    if (at != outer.topLeft()) frame_.move(at);
  }

  void place_again() {
    if (frame_.isMaximized() || frame_.isFullScreen() || frame_.isMinimized()) return;
    apply_size(wanted_);
    if (centred_) centre();
    keep_on_screen();
  }

  // A window whose screen goes away is moved to another one by the toolkit
  // at the coordinates it had; one whose screen's available area shrinks
  // keeps its place where it can. Either way it is brought back onto the
  // screen, no larger than it now is.
  void refit_to_screen() {
    if (frame_.isMaximized() || frame_.isFullScreen() || frame_.isMinimized()) return;
    apply_size(frame_.size());
    keep_on_screen();
  }

  // A shown window that no screen shows any part of is brought back.
  void refit_if_lost() {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!frame_.isVisible()) return;
          const QRect outer = frame_.frameGeometry();
          const auto screens = QGuiApplication::screens();
          if (std::none_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
                return screen->geometry().intersects(outer);
              })) {
            refit_to_screen();
          }
        },
        Qt::QueuedConnection);
  }

  void follow_screen() {
    QWindow* window = frame_.windowHandle();
    if (!window || window == followed_window_) return;
    followed_window_ = window;
    connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
      watch_area_of(screen);
      refit_to_screen();
    });
    watch_area_of(window->screen());
  }

  void watch_area_of(QScreen* screen) {
    if (watched_screen_) disconnect(watched_screen_, nullptr, this, nullptr);
    watched_screen_ = screen;
    if (screen) {
      connect(screen, &QScreen::availableGeometryChanged, this, [this] { refit_to_screen(); });
    }
  }

  QWidget& frame_;
  QSize wanted_;
  bool resizable_ = true;
  bool centred_ = false;
  bool decorated_ = false;
  QPointer<QWindow> followed_window_;
  QPointer<QScreen> watched_screen_;
};

}  // namespace

// Where the compositor places windows, none of the placing here applies.
void set_inner_size(QWidget& frame, QSize size, bool resizable) {
  if (compositor_places_windows()) return fit_for_compositor(frame, size, resizable);
  Placement::of(frame).want(size, resizable);
}

void center_on_screen(QWidget& frame) {
  if (!compositor_places_windows()) Placement::of(frame).centre();
}

void place_beside(QWidget& frame, const QWidget& other) {
  if (!compositor_places_windows()) Placement::of(frame).beside(other);
}

void show_beside(QWidget& frame, const QWidget* opener) {
  if (opener) {
    place_beside(frame, *opener);
  } else {
    center_on_screen(frame);
  }
  frame.show();
  raise_and_activate(frame);
}

void raise_and_activate(QWidget& frame) {
  frame.raise();
  frame.activateWindow();
}

void restore_if_minimized(QWidget& frame) {
  if (frame.isMinimized()) frame.setWindowState(frame.windowState() & ~Qt::WindowMinimized);
}

void bring_forward(QWidget& frame) {
  restore_if_minimized(frame);
  frame.show();
  raise_and_activate(frame);
}

}  // namespace tarnwick::qt_shell
