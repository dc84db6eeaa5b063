// Asking a console's page before its window closes: the page's beforeunload
// runs, and when the page asks, the user answers the question over the page
// (page_requests.h). A page that gives no answer within kAnswerLimit, or whose
// renderer is gone, is left without one. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "qt_shell/console/console_page.h"

class QWidget;

namespace tarnwick::qt_shell {

class LeaveCheck final : public QObject {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{5};

  // What follows a leave agreed to: the window closes (a close by the user),
  // or stays for the caller to close (a quit that asks every window first).
  enum class Then { Close, Stay };

  // Once the page agrees to a close, `window` is closed again, and then goes
  // without asking; `renderer_dead` tells whether the page has a renderer to
  // ask.
  LeaveCheck(ConsolePage& page, QWidget& window, std::function<bool()> renderer_dead);

  // Asks the page, unless a question is already under way, which `done` then
  // waits for too. Each `done` gets true once the page may go (with
  // Then::Close, once the window is closing), false when the user chose to
  // stay. The window closes when any waiting caller asked for Then::Close.
  void ask(std::function<void(bool leave)> done, Then then);
  // The page asked to close its window: the answer when a question is under
  // way (true), else nothing to do with one (false).
  bool agreed();

 private:
  enum class State { Idle, Waiting, Asking };

  void on_question(ConsolePage::LeaveQuestion question);
  void finish(bool leave);

  ConsolePage& page_;
  QPointer<QWidget> window_;
  const std::function<bool()> renderer_dead_;
  QTimer limit_;
  State state_ = State::Idle;
  bool left_ = false;         // the page agreed to a close: the window is going
  bool close_after_ = false;  // a waiting caller wants the window closed
  std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace tarnwick::qt_shell
