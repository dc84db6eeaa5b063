#include "supervisor/windows/splash.h"

#include <memory>

#include "platform/ids.h"
#include "supervisor/process/explain.h"
#include "supervisor/windows/status_script.h"
#include "supervisor/windows/status_window.h"
#include "supervisor/windows/windows.h"

namespace tarnwick::supervisor {

using platform::kSplashLabel;

std::string state_word(Phase phase, const std::optional<std::string>& addr) {
  switch (phase) {
    case Phase::Starting:
      return "启动中…";
    case Phase::Running:
      return addr ? "运行中 · " + *addr : std::string("运行中");
    case Phase::Stopped:
      return "已停止";
    case Phase::Failed:
      return "异常";
  }
  return "异常";
}

bool offers_retry(const ServerView& view) {
  return (view.phase == Phase::Failed || view.phase == Phase::Stopped) && !view.server_alive;
}

void apply_status_to(const ServerView& view, platform::Window& window) {
  std::optional<std::string> hint;
  if (auto text = failure_hint(view.failure)) hint = std::string(*text);
  inject_status(window, view.status, hint, view.detail, view.failure.has_value(),
                offers_retry(view));
}

void Windows::ensure_splash() {
  auto app = app_.lock();
  // An open splash, or the fatal window under the same label, stays as it is.
  if (!app || app->window(kSplashLabel)) return;

  // Called at the start and the end of every load; only the call after the
  // page's script has run takes effect. The hooks hold the supervisor, whose
  // state the page shows, for as long as the window exists.
  auto built = build_status_window(
      app, kSplashLabel,
      [supervisor = supervisor_](const platform::WindowPtr& window, platform::PageLoad) {
        apply_status_to(supervisor->view(), *window);
      },
      // The page's 重试 does what the tray's restart does, while the page
      // offers it: a click that lands after the state moved on changes nothing.
      [supervisor = supervisor_](const platform::WindowPtr&, platform::PageAction action) {
        if (action == platform::PageAction::Retry && offers_retry(supervisor->view()))
          supervisor->restart();
      });
  if (!built) return;  // the tray still shows the state
  const platform::WindowPtr& window = *built;
  window->on_event(
      [weak = weak_from_this()](const platform::WindowPtr&, platform::WindowEvent event) {
        if (event != platform::WindowEvent::Destroyed) return;
        if (auto self = weak.lock()) self->window_gone(kSplashLabel);
      });
  apply_status_to(supervisor_->view(), *window);
}

void Windows::show(const ServerView& view) {
  const std::string word = state_word(view.phase, view.addr);
  if (status_item_) (void)status_item_->set_text("状态：" + word);
  auto app = app_.lock();
  if (!app) return;
  if (auto tray = app->tray(platform::kTrayId)) (void)tray->set_tooltip("Tarnwick · " + word);
  // Refreshes an open splash only; opening one is the callers' decision.
  if (auto window = app->window(kSplashLabel)) apply_status_to(view, *window);
}

void Windows::show_status() {
  ensure_splash();
  show(supervisor_->view());
}

}  // namespace tarnwick::supervisor
