#include "qt_shell/console/console_window.h"

#include <utility>

#include "qt_shell/console/console_page.h"
#include "qt_shell/console/crash_recovery.h"

namespace tarnwick::qt_shell {

QtConsoleWindow::QtConsoleWindow(std::shared_ptr<MainLoop> loop, std::shared_ptr<Registry> registry,
                                 std::string label, bool resizable)
    : QtWindow(std::move(loop), std::move(registry), std::move(label), resizable) {}

Status QtConsoleWindow::revive() {
  // apply runs the operation only while this handle lives.
  return apply([this](QtWindow&) {
    if (!console_) return false;
    console_->recovery()->revive();
    return true;
  });
}

Status QtConsoleWindow::ask_to_leave(std::function<void(bool)> done) {
  return apply([this, done = std::move(done)](QtWindow&) {
    if (!console_) return false;
    console_->ask_to_leave(done);
    return true;
  });
}

bool QtConsoleWindow::on_first_page() const {
  return console_ && console_->page()->on_first_page();
}

void QtConsoleWindow::attach_console(ConsoleFrame* frame) {
  console_ = frame;
  QtWindow::attach(frame, frame->view());
}

void QtConsoleWindow::before_navigation(const QUrl& target) {
  if (console_) console_->page()->trust(target);
}

}  // namespace tarnwick::qt_shell
