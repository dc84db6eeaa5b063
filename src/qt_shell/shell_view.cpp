#include "qt_shell/shell_view.h"

#include <QCloseEvent>
#include <utility>

#include "qt_shell/first_content.h"
#include "qt_shell/qt_window.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {

ShellView::ShellView(std::weak_ptr<QtWindow> owner)
    : owner_(std::move(owner)), first_content_(new FirstContent(*this, *this, [this] {
        QWebEngineView::setVisible(true);
        raise_and_activate(*this);
      })) {}

void ShellView::setVisible(bool visible) {
  if (first_content_->holds(visible)) return;
  QWebEngineView::setVisible(visible);
}

void ShellView::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(platform::WindowEvent::CloseRequested);
  QWebEngineView::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

}  // namespace tarnwick::qt_shell
