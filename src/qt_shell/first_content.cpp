#include "qt_shell/first_content.h"

#include <QEvent>
#include <QWebEnginePage>
#include <utility>

namespace tarnwick::qt_shell {

FirstContent::FirstContent(QWidget& frame, QWebEngineView& view, std::function<void()> show)
    : QObject(&frame), view_(view), show_(std::move(show)) {
  limit_.setSingleShot(true);
  limit_.setInterval(kLimit);
  // A slow page, or a renderer that does not start: the window shows all the same.
  connect(&limit_, &QTimer::timeout, this, [this] {
    content_ = widget_ = true;
    try_show();
  });
  connect(&view, &QWebEngineView::loadFinished, this, [this] { arrived(); });
  connect(&view, &QWebEngineView::renderProcessTerminated, this, [this] {
    content_ = widget_ = true;
    try_show();
  });
  // The engine adds its render widget to the view, then makes it the focus proxy.
  view.installEventFilter(this);
  widget_ = view.focusProxy() != nullptr;
}

bool FirstContent::holds(bool visible) {
  if (!visible) {
    wanted_ = false;
    return false;
  }
  check_widget();
  if (content_ && widget_) return false;
  wanted_ = true;
  if (!limit_.isActive()) limit_.start();
  return true;
}

void FirstContent::arrived() {
  content_ = true;
  check_widget();
  try_show();
}

void FirstContent::check_widget() { widget_ = widget_ || view_.focusProxy() != nullptr; }

void FirstContent::try_show() {
  if (!wanted_ || !content_ || !widget_) return;
  wanted_ = false;
  limit_.stop();
  show_();
}

bool FirstContent::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &view_ && event->type() == QEvent::ChildAdded && !widget_) {
    QTimer::singleShot(0, this, [this] {
      check_widget();
      try_show();
    });
  }
  return false;
}

}  // namespace tarnwick::qt_shell
