#include "qt_shell/console/leave_check.h"

#include <QWidget>
#include <utility>

#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {

LeaveCheck::LeaveCheck(ConsolePage& page, QWidget& window, std::function<bool()> renderer_dead)
    : QObject(&page), page_(page), window_(&window), renderer_dead_(std::move(renderer_dead)) {
  limit_.setSingleShot(true);
  limit_.setInterval(kAnswerLimit);
  // A page stuck in its own script never answers.
  connect(&limit_, &QTimer::timeout, this, [this] { finish(true); });
  connect(&page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
    if (state_ == State::Waiting) finish(true);
  });
  page_.on_leave_question([this](ConsolePage::LeaveQuestion question) { on_question(question); });
}

void LeaveCheck::ask(std::function<void(bool)> done, Then then) {
  if (left_) return done(true);
  waiting_.push_back(std::move(done));
  close_after_ = close_after_ || then == Then::Close;
  if (state_ != State::Idle) return;
  if (renderer_dead_()) return finish(true);
  state_ = State::Waiting;
  limit_.start();
  // The page agrees with windowCloseRequested (agreed()), or asks the user.
  page_.triggerAction(QWebEnginePage::RequestClose);
}

bool LeaveCheck::agreed() {
  if (state_ == State::Idle) return false;
  finish(true);
  return true;
}

void LeaveCheck::on_question(ConsolePage::LeaveQuestion question) {
  // The same question comes before a reload or a navigation.
  if (state_ == State::Idle) return;
  switch (question) {
    case ConsolePage::LeaveQuestion::Shown:
      // The page has answered by asking; the user takes the time they need.
      state_ = State::Asking;
      limit_.stop();
      if (window_) {
        restore_if_minimized(*window_);
        window_->show();
        raise_and_activate(*window_);
      }
      return;
    case ConsolePage::LeaveQuestion::Leave:
      // The engine now runs the page's unload and then agrees.
      state_ = State::Waiting;
      limit_.start();
      return;
    case ConsolePage::LeaveQuestion::Stay:
      finish(false);
      return;
    case ConsolePage::LeaveQuestion::Unanswered:
      // Nothing holds the window any more: its renderer ended, its window
      // was closed again, or the page went elsewhere.
      finish(true);
      return;
  }
}

void LeaveCheck::finish(bool leave) {
  limit_.stop();
  state_ = State::Idle;
  left_ = leave && std::exchange(close_after_, false);
  close_after_ = false;
  // Once the engine's call that brought the answer has returned.
  if (left_) {
    QTimer::singleShot(0, this, [this] {
      if (window_) window_->close();
    });
  }
  for (auto& done : std::exchange(waiting_, {})) done(leave);
}

}  // namespace tarnwick::qt_shell
