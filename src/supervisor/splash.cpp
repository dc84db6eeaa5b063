#include "supervisor/splash.h"

#include <memory>
#include <tuple>

#include "platform/ids.h"
#include "supervisor/explain.h"
#include "supervisor/inner.h"
#include "supervisor/status_script.h"
#include "supervisor/status_window.h"

namespace tarnwick::supervisor {
namespace {

using platform::kSplashLabel;

// The splash offers 重试 while nothing runs or starts: the server failed or stopped.
bool offers_retry(Phase phase) { return phase == Phase::Failed || phase == Phase::Stopped; }

// The page's 重试: what the tray's restart does, while the page offers it (a
// click that lands after the state moved on changes nothing).
void retry_from_page(const platform::App& app, const Supervisor::Ptr& supervisor) {
  const auto phase = supervisor->locked([](const Inner& inner) { return inner.phase; });
  if (offers_retry(phase)) supervisor->restart(app);
}

}  // namespace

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

void ensure_splash(const platform::App& app, const Supervisor::Ptr& supervisor) {
  // An open splash, or the fatal window under the same label, stays as it is.
  if (app->window(kSplashLabel)) return;

  // Called at the start and the end of every load; only the call after the
  // page's script has run takes effect.
  auto built = build_status_window(
      app, kSplashLabel,
      [supervisor](const platform::WindowPtr& window, platform::PageLoad) {
        apply_status_to(supervisor, window);
      },
      // A weak handle: the window lives inside the shell.
      [supervisor, weak_app = std::weak_ptr<platform::Shell>(app)](const platform::WindowPtr&,
                                                                   platform::PageAction action) {
        auto a = weak_app.lock();
        if (a && action == platform::PageAction::Retry) retry_from_page(a, supervisor);
      });
  if (!built) return;  // the tray still shows the state
  const platform::WindowPtr& window = *built;
  window->on_event([weak = std::weak_ptr<Supervisor>(supervisor)](const platform::WindowPtr&,
                                                                  platform::WindowEvent event) {
    if (event != platform::WindowEvent::Destroyed) return;
    if (auto s = weak.lock()) s->window_gone(kSplashLabel);
  });
  apply_status_to(supervisor, window);
}

void apply_status_to(const Supervisor::Ptr& supervisor, const platform::WindowPtr& window) {
  if (!supervisor || !window) return;
  auto [status, detail, failure, phase] = supervisor->locked([](const Inner& inner) {
    return std::tuple(inner.status, inner.detail, inner.failure, inner.phase);
  });
  std::optional<std::string> hint;
  if (auto text = failure_hint(failure)) hint = std::string(*text);
  inject_status(*window, status, hint, detail, failure.has_value(), offers_retry(phase));
}

void show_status(const platform::App& app, const Supervisor::Ptr& supervisor) {
  ensure_splash(app, supervisor);
  update_ui(app, supervisor);
}

void update_ui(const platform::App& app, const Supervisor::Ptr& supervisor) {
  if (!app || !supervisor) return;
  auto [phase, addr] =
      supervisor->locked([](const Inner& inner) { return std::pair(inner.phase, inner.addr); });
  const std::string word = state_word(phase, addr);

  if (const auto& item = supervisor->status_item()) (void)item->set_text("状态：" + word);
  if (auto tray = app->tray(platform::kTrayId)) (void)tray->set_tooltip("Tarnwick · " + word);
  // Refreshes an open splash only; opening one is the callers' decision.
  if (auto window = app->window(kSplashLabel)) apply_status_to(supervisor, window);
}

}  // namespace tarnwick::supervisor
