#include "qt_shell/console/leave_check.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/exit_watch.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {
namespace {

constexpr std::string_view kNoAnswer = "控制台页面 {} 秒内没有回答能否离开，按可以离开处理";

}  // namespace

LeaveCheck::LeaveCheck(ConsolePage& page, QWidget& window, std::function<bool()> renderer_dead,
                       std::shared_ptr<ShellState> state)
    : QObject(&page),
      page_(page),
      window_(&window),
      renderer_dead_(std::move(renderer_dead)),
      shell_(std::move(state)) {
  limit_.setSingleShot(true);
  limit_.setInterval(kAnswerLimit);
  // A page stuck in its own script never answers; one that waits behind
  // another page's request is not stuck.
  connect(&limit_, &QTimer::timeout, this, [this] {
    if (shell_->dialogs.any()) return;
    std::fprintf(stderr, "%s\n",
                 fill_template(kNoAnswer, {std::to_string(kAnswerLimit.count())}).c_str());
    finish(true);
  });
  connect(&page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
    if (state_ == State::Waiting || state_ == State::Held) finish(true);
  });
  page_.on_leave_question([this](ConsolePage::LeaveQuestion question) { on_question(question); });
  shell_->dialogs.watch(*this, [this](bool open) { on_dialogs(open); });
}

LeaveCheck::~LeaveCheck() {
  unwatch_renderer();
  // Not from inside the page's destruction.
  for (auto& done : std::exchange(waiting_, {})) {
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] { done(true); });
  }
}

void LeaveCheck::ask(std::function<void(bool)> done, Then then) {
  if (left_) return done(true);
  waiting_.push_back(std::move(done));
  close_after_ = close_after_ || then == Then::Close;
  if (state_ != State::Idle) return;
  // Nothing can answer.
  if (renderer_dead_()) return finish(true);
  if (!shell_->dialogs.any()) return put();
  // The engine answers nobody until that request is answered: the user sees
  // it, and the close waits.
  state_ = State::Held;
  watch_renderer();
  if (QWidget* asking = shell_->dialogs.innermost()) bring_forward(*asking);
}

void LeaveCheck::watch_renderer() {
  unwatch_renderer();
  const qint64 pid = page_.renderProcessPid();
  if (pid <= 0) return;
  renderer_exit_ = platform::watch_process_exit(static_cast<pid_t>(pid));
  if (!renderer_exit_) return;
  renderer_notifier_ = new QSocketNotifier(renderer_exit_.get(), QSocketNotifier::Read, this);
  connect(renderer_notifier_, &QSocketNotifier::activated, this,
          [this, notifier = renderer_notifier_] {
            notifier->setEnabled(false);
            if (state_ == State::Held) finish(true);
          });
}

void LeaveCheck::unwatch_renderer() {
  // Maybe from inside the notifier's own signal.
  if (renderer_notifier_) {
    renderer_notifier_->setEnabled(false);
    renderer_notifier_->deleteLater();
    renderer_notifier_ = nullptr;
  }
  renderer_exit_ = platform::UniqueFd();
}

void LeaveCheck::put() {
  unwatch_renderer();
  state_ = State::Waiting;
  limit_.start();
  // The page agrees with windowCloseRequested (agreed()), or asks the user.
  page_.triggerAction(QWebEnginePage::RequestClose);
}

bool LeaveCheck::insist() {
  if (state_ != State::Held && state_ != State::Waiting) return false;
  close_after_ = true;
  finish(true);
  return true;
}

bool LeaveCheck::agreed() {
  if (state_ == State::Idle) return false;
  finish(true);
  return true;
}

void LeaveCheck::on_dialogs(bool open) {
  switch (state_) {
    case State::Held:
      if (open) return;
      if (renderer_dead_()) return finish(true);
      put();
      return;
    case State::Waiting:
      // The page's answer waits as long as the request does; then it has
      // its whole time again.
      if (open) {
        limit_.stop();
      } else {
        limit_.start();
      }
      return;
    case State::Idle:
    case State::Asking:
      return;
  }
}

void LeaveCheck::on_question(ConsolePage::LeaveQuestion question) {
  // The same question comes before a reload or a navigation.
  if (state_ == State::Idle) return;
  switch (question) {
    case ConsolePage::LeaveQuestion::Shown:
      // The page has answered by asking; the user takes the time they need.
      state_ = State::Asking;
      limit_.stop();
      if (window_) bring_forward(*window_);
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
  unwatch_renderer();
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
