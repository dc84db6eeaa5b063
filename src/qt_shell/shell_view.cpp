#include "qt_shell/shell_view.h"

#include <QCloseEvent>
#include <utility>

#include "qt_shell/qt_window.h"

namespace tarnwick::qt_shell {

ShellView::ShellView(std::weak_ptr<QtWindow> owner) : owner_(std::move(owner)) {}

void ShellView::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(platform::WindowEvent::CloseRequested);
  QWebEngineView::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

}  // namespace tarnwick::qt_shell
