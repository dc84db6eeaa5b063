#include "qt_shell/reopen_filter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <utility>

#include "platform/shell.h"
#include "qt_shell/qt_shell.h"

namespace tarnwick::qt_shell {

ReopenFilter::ReopenFilter(std::weak_ptr<QtShell> shell) : shell_(std::move(shell)) {
  // Emitted after the activation event, so it gives the state before it.
  QObject::connect(
      qApp, &QGuiApplication::applicationStateChanged, this,
      [this](Qt::ApplicationState state) { was_active_ = state == Qt::ApplicationActive; });
}

bool ReopenFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationActivate &&
      was_active_) {
    if (auto shell = shell_.lock()) {
      auto reopen = run_event(platform::RunEvent::Kind::Reopen);
      reopen.has_visible_windows = shell->any_window_visible();
      shell->deliver(reopen);
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarnwick::qt_shell
