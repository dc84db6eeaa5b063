#include "qt_shell/quit_filter.h"

#include <QCoreApplication>
#include <utility>

#include "platform/shell.h"
#include "qt_shell/qt_shell.h"

namespace tarnwick::qt_shell {

QuitFilter::QuitFilter(std::weak_ptr<QtShell> shell) : shell_(std::move(shell)) {}

bool QuitFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) {
    return QObject::eventFilter(watched, event);
  }
  auto shell = shell_.lock();
  if (!shell) return QObject::eventFilter(watched, event);
  auto quit = run_event(platform::RunEvent::Kind::Quit);
  shell->deliver(quit);
  if (auto code = shell->requested_exit()) shell->finish(*code);
  return true;  // no exit was asked for: the application stays
}

}  // namespace tarnwick::qt_shell
