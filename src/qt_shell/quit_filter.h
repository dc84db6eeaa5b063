// The system's quit requests as a run event.
#pragma once

#include <QEvent>
#include <QObject>
#include <memory>

namespace tarnwick::qt_shell {

class QtShell;

// A quit the system asks for (on macOS: the application menu's and the
// Dock's Quit, Command-Q, logging out) reaches Qt as a Quit event on the
// application. It goes to the run-event handler instead of Qt's default,
// which closes every window first, and the process ends within the event
// once the handler has asked to exit: AppKit's termination then completes
// as if answered "now", where Qt's own answer would cancel it, and a
// cancelled termination interrupts the user's logout. Main thread only.
class QuitFilter final : public QObject {
 public:
  explicit QuitFilter(std::weak_ptr<QtShell> shell);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::weak_ptr<QtShell> shell_;
};

}  // namespace tarnwick::qt_shell
