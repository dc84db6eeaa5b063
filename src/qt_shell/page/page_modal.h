// Waiting for the user's answer to a page's request (a dialog, a file choice)
// while the engine call that asked waits for it. Main thread only.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/unique_fd.h"

class QEvent;
class QSocketNotifier;
class QWebEnginePage;

namespace tarnwick::qt_shell {

// A nested event loop that ends with the answer, or without one when the page
// starts another load, its renderer ends, or its window is asked to close.
// The engine hears of a renderer's end only between its own tasks, and the
// page's request holds one open, so the renderer is watched here directly.
// The window's close is never refused for good: it is put off until the
// engine's call has returned (the page must outlive that call); the caller
// carries it out then.
class PageModal final : public QObject {
 public:
  PageModal(QWebEnginePage& page, QWidget& view);
  // The notifier goes before the descriptor it watches is closed.
  ~PageModal() override;

  // True when finish(true) ended the wait.
  bool run();
  // The user's answer.
  void finish(bool accepted);
  // The end of the wait without an answer.
  void dismiss();
  // Whether the wait ended without the user's answer.
  bool dismissed() const { return dismissed_; }
  // Whether the window was asked to close while waiting.
  bool close_requested() const { return close_requested_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch_renderer(qint64 pid);

  QEventLoop loop_;
  QPointer<QWidget> window_;
  platform::UniqueFd renderer_exit_;
  QSocketNotifier* renderer_notifier_ = nullptr;  // watches renderer_exit_
  bool accepted_ = false;
  bool done_ = false;
  bool dismissed_ = false;
  bool close_requested_ = false;
};

}  // namespace tarnwick::qt_shell
