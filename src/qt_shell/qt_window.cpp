#include "qt_shell/qt_window.h"

#include <QWebEnginePage>
#include <utility>

#include "qt_shell/conversions.h"
#include "qt_shell/page/page_requests.h"
#include "qt_shell/window_activation.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kWindowGone[] = "窗口已关闭";

}  // namespace

QtWindow::QtWindow(std::shared_ptr<MainLoop> loop, std::shared_ptr<Registry> registry,
                   std::string label, bool resizable)
    : loop_(std::move(loop)),
      registry_(std::move(registry)),
      label_(std::move(label)),
      resizable_(resizable) {}

Status QtWindow::eval(std::string script) {
  return on_view([script = std::move(script)](QWebEngineView& view) {
    view.page()->runJavaScript(qstr(script));
  });
}

Status QtWindow::navigate(std::string url) {
  auto target = parse_url(url);
  if (!target) return fail(target.error());
  return apply([target = *target](QtWindow& self) {
    if (!self.view_) return false;
    dismiss_page_request(*self.view_);
    note_user_load(*self.view_);
    self.before_navigation(target);
    self.view_->setUrl(target);
    return true;
  });
}

Status QtWindow::set_size(double width, double height) {
  auto size = logical_size(width, height);
  if (!size) return fail(size.error());
  return on_frame([size = *size, resizable = resizable_](QWidget& frame) {
    set_inner_size(frame, size, resizable);
  });
}

Status QtWindow::center() {
  return on_frame([](QWidget& frame) { center_on_screen(frame); });
}

Status QtWindow::show() {
  return on_frame([](QWidget& frame) { frame.show(); });
}

Status QtWindow::focus() {
  return on_frame([registry = registry_](QWidget& frame) {
    bring_forward(frame, registry->take_activation());
  });
}

Status QtWindow::unminimize() {
  return on_frame([](QWidget& frame) { restore_if_minimized(frame); });
}

Status QtWindow::request_close() {
  if (!alive_.load()) return fail(kWindowGone);
  // Always through the loop, even on the main thread: the caller may be
  // inside one of this window's own handlers.
  return loop_->post([weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->frame_) self->frame_->close();
  });
}

void QtWindow::on_event(platform::WindowEventHook hook) {
  MutexLock lock(hook_mutex_);
  hook_ = std::move(hook);
}

void QtWindow::attach(QWidget* frame, QWebEngineView* view) {
  frame_ = frame;
  view_ = view;
}

QWidget* QtWindow::frame() const { return frame_.data(); }

QWebEngineView* QtWindow::view() const { return view_.data(); }

void QtWindow::emit_event(platform::WindowEvent event) {
  platform::WindowEventHook hook;
  {
    MutexLock lock(hook_mutex_);
    hook = hook_;
  }
  if (hook) hook(shared_from_this(), event);
}

void QtWindow::retire() {
  if (!alive_.exchange(false)) return;
  frame_.clear();
  view_.clear();
  registry_->remove_window(label_, this);
}

Status QtWindow::on_frame(std::function<void(QWidget&)> op) {
  return apply([op = std::move(op)](QtWindow& self) {
    if (!self.frame_) return false;
    op(*self.frame_);
    return true;
  });
}

Status QtWindow::on_view(std::function<void(QWebEngineView&)> op) {
  return apply([op = std::move(op)](QtWindow& self) {
    if (!self.view_) return false;
    op(*self.view_);
    return true;
  });
}

Status QtWindow::apply(std::function<bool(QtWindow&)> op) {
  if (loop_->on_main_thread()) return op(*this) ? ok() : fail(kWindowGone);
  if (!alive_.load()) return fail(kWindowGone);
  return loop_->post([weak = weak_from_this(), op = std::move(op)] {
    if (auto self = weak.lock()) (void)op(*self);
  });
}

}  // namespace tarnwick::qt_shell
