#include "qt_shell/shell_view.h"

#include <QCloseEvent>
#include <QEvent>
#include <utility>

#include "qt_shell/qt_window.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {

ShellView::ShellView(std::weak_ptr<QtWindow> owner) : owner_(std::move(owner)) {}

void ShellView::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(platform::WindowEvent::CloseRequested);
  QWebEngineView::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

bool ShellView::event(QEvent* event) {
  const auto reported = reported_event(event->type());
  const bool handled = QWebEngineView::event(event);
  if (reported) {
    if (auto owner = owner_.lock()) owner->emit_event(*reported);
  }
  return handled;
}

}  // namespace tarnwick::qt_shell
