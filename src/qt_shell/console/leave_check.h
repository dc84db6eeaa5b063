// Asking a console's page before its window closes: the page's beforeunload
// runs, and when the page asks, the user answers the question over the page
// (page_requests.h). A page that gives no answer within kAnswerLimit, or whose
// renderer is gone, is left without one. While a request of any page waits
// for the user (open_dialogs.h) the engine cannot put the close to the page:
// the close waits for it, the window with the request comes forward, and no
// time limit runs. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"
#include "qt_shell/console/console_page.h"

class QSocketNotifier;
class QWidget;

namespace tarnwick::qt_shell {

struct ShellState;

class LeaveCheck final : public QObject {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{5};

  // What follows a leave agreed to: the window closes (a close by the user),
  // or stays for the caller to close (a quit that asks every window first).
  enum class Then { Close, Stay };

  // Once the page agrees to a close, `window` is closed again, and then goes
  // without asking; `renderer_dead` tells whether the page has a renderer to
  // ask.
  LeaveCheck(ConsolePage& page, QWidget& window, std::function<bool()> renderer_dead,
             std::shared_ptr<ShellState> state);
  // Callers still waiting hear that the page may go: its window is gone.
  ~LeaveCheck() override;

  // Asks the page, unless a question is already under way, which `done` then
  // waits for too. Each `done` gets true once the page may go (with
  // Then::Close, once the window is closing), false when the user chose to
  // stay. The window closes when any waiting caller asked for Then::Close.
  void ask(std::function<void(bool leave)> done, Then then);
  // The user closed the window again before the page answered: it goes
  // without the answer. Whether a question was under way (else nothing).
  bool insist();
  // The page asked to close its window: the answer when a question is under
  // way (true), else nothing to do with one (false).
  bool agreed();

 private:
  // Held: another request holds the engine, the close waits for it.
  enum class State { Idle, Held, Waiting, Asking };

  // Puts the close to the page.
  void put();
  // While held, the engine tells of no renderer's end: the page's own
  // renderer is watched, so that a dead one still lets the window go at once.
  void watch_renderer();
  void unwatch_renderer();
  void on_dialogs(bool open);
  void on_question(ConsolePage::LeaveQuestion question);
  void finish(bool leave);

  ConsolePage& page_;
  QPointer<QWidget> window_;
  const std::function<bool()> renderer_dead_;
  const std::shared_ptr<ShellState> shell_;
  QTimer limit_;
  platform::UniqueFd renderer_exit_;
  QSocketNotifier* renderer_notifier_ = nullptr;  // watches renderer_exit_
  State state_ = State::Idle;
  bool left_ = false;         // the page agreed to a close: the window is going
  bool close_after_ = false;  // a waiting caller wants the window closed
  std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace tarnwick::qt_shell
