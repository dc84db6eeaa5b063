#include "shell_view.h"

#include <QCloseEvent>
#include <QEvent>
#include <utility>

#include "qt_window.h"
#include "window_frame.h"

namespace tarnwick::platform::qt {

ShellView::ShellView(std::weak_ptr<QtWindow> owner) : owner_(std::move(owner)) {}

void ShellView::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(WindowEvent::CloseRequested);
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

}  // namespace tarnwick::platform::qt
