// The one widget of a status window (splash, fatal, notice): the webview as a
// top-level window, both the frame and the view of its handle. Console windows
// have a frame of their own (console_frame.h).
#pragma once

#include <QWebEngineView>
#include <memory>

class QCloseEvent;

namespace tarnwick::qt_shell {

class FirstContent;
class QtWindow;

// Tells its handle when it closes. Main thread only, as every widget.
class ShellView final : public QWebEngineView {
 public:
  explicit ShellView(std::weak_ptr<QtWindow> owner);

  // Not before it has something to show (first_content.h); then in front.
  void setVisible(bool visible) override;

 protected:
  // CloseRequested first; an accepted close retires the handle.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::weak_ptr<QtWindow> owner_;
  FirstContent* first_content_;
};

}  // namespace tarnwick::qt_shell
