// The page requests waiting for the user now (alerts, confirmations,
// prompts, sign-ins, file choices), in all of the shell's windows. Each runs
// a nested event loop inside the engine's call that asked, and while one
// runs the engine's own work waits for every page of the process: no other
// page can answer a close, or anything else, until it is answered. Main
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace tarnwick::qt_shell {

class OpenDialogs {
 public:
  // A request is shown over the page in `window`; the innermost request
  // has ended (their nested loops end innermost first).
  void opened(QWidget& window);
  void closed();

  bool any() const { return !open_.empty(); }
  // The window of the request opened last, which the engine waits for
  // first; nullptr when none is open (or its window is gone).
  QWidget* innermost() const;

  // `changed(true)` when the first request opens, `changed(false)` once the
  // last has ended and the engine's call that asked has returned, for as
  // long as `context` lives.
  void watch(QObject& context, std::function<void(bool open)> changed);

 private:
  void tell(bool open);

  struct Watcher {
    QPointer<QObject> context;
    std::function<void(bool)> changed;
  };
  std::vector<QPointer<QWidget>> open_;  // innermost last
  std::vector<Watcher> watchers_;
  QObject posts_;  // what the end's notice is posted to
};

}  // namespace tarnwick::qt_shell
