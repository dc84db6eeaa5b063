// The handle of one webview window.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "platform/shell.h"
#include "qt_shell/main_loop.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {

// A window has two widgets: the frame, the top-level widget with the title,
// size, place and close; and the view, the webview with the page. For the
// status windows one widget is both (shell_view.h); a console's frame holds
// the view beside its download bar (console_frame.h).
//
// Every Window call is thread-safe: off the main thread it is posted to the
// loop and succeeds once queued. Once the window is gone every call fails.
// A console window extends it (console/console_window.h).
class QtWindow : public virtual platform::Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(std::shared_ptr<MainLoop> loop, std::shared_ptr<Registry> registry, std::string label,
           bool resizable);

  const std::string& label() const override { return label_; }
  Status eval(std::string script) override;
  Status navigate(std::string url) override;
  Status set_size(double width, double height) override;
  Status center() override;
  Status show() override;
  Status focus() override;
  Status unminimize() override;
  Status request_close() override;
  void on_event(platform::WindowEventHook hook) override EXCLUDES(hook_mutex_);

  // Main thread only from here on.
  void attach(QWidget* frame, QWebEngineView* view);
  QWidget* frame() const;
  QWebEngineView* view() const;
  void emit_event(platform::WindowEvent event) EXCLUDES(hook_mutex_);
  // The window is closed (or being destroyed): its label is free again and
  // every later call fails.
  void retire();

 protected:
  // Main thread only: the view is about to load `target` on the shell's word.
  virtual void before_navigation(const QUrl& /*target*/) {}
  // Runs `op` on the main thread: at once there, else posted. `op` answers
  // whether the widget it needs was still there.
  Status apply(std::function<bool(QtWindow&)> op);

 private:
  Status on_frame(std::function<void(QWidget&)> op);
  Status on_view(std::function<void(QWebEngineView&)> op);

  const std::shared_ptr<MainLoop> loop_;
  const std::shared_ptr<Registry> registry_;
  const std::string label_;
  const bool resizable_;
  std::atomic<bool> alive_{true};
  QPointer<QWidget> frame_;        // main thread only
  QPointer<QWebEngineView> view_;  // main thread only
  Mutex hook_mutex_;
  platform::WindowEventHook hook_ GUARDED_BY(hook_mutex_);
};

}  // namespace tarnwick::qt_shell
