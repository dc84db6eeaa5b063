#include "qt_shell/page/page_modal.h"

#include <QCloseEvent>
#include <QEvent>
#include <QSocketNotifier>
#include <QWebEnginePage>

#include "platform/exit_watch.h"

namespace tarnwick::qt_shell {

PageModal::PageModal(QWebEnginePage& page, QWidget& view) : window_(view.window()) {
  connect(&page, &QWebEnginePage::loadStarted, this, [this] { dismiss(); });
  connect(&page, &QWebEnginePage::renderProcessTerminated, this, [this] { dismiss(); });
  watch_renderer(page.renderProcessPid());
  // The top-level widget now, whatever frame holds the view.
  if (window_) window_->installEventFilter(this);
}

PageModal::~PageModal() { delete renderer_notifier_; }

void PageModal::watch_renderer(qint64 pid) {
  renderer_exit_ = platform::watch_process_exit(static_cast<pid_t>(pid));
  if (!renderer_exit_) return;
  renderer_notifier_ = new QSocketNotifier(renderer_exit_.get(), QSocketNotifier::Read, this);
  connect(renderer_notifier_, &QSocketNotifier::activated, this, [this] {
    renderer_notifier_->setEnabled(false);
    dismiss();
  });
}

bool PageModal::run() {
  if (!done_) loop_.exec();
  if (window_) window_->removeEventFilter(this);
  return accepted_;
}

void PageModal::finish(bool accepted) {
  if (done_) return;
  done_ = true;
  accepted_ = accepted;
  loop_.quit();
}

void PageModal::dismiss() {
  if (!done_) dismissed_ = true;
  finish(false);
}

bool PageModal::eventFilter(QObject* watched, QEvent* event) {
  // Also after finish(): until run() returns the loop may still delete what it is given.
  if (watched == window_ && event->type() == QEvent::Close) {
    close_requested_ = true;
    event->ignore();
    dismiss();
    return true;
  }
  return false;
}

}  // namespace tarnwick::qt_shell
