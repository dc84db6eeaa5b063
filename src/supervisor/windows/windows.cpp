#include "supervisor/windows/windows.h"

#include <algorithm>
#include <utility>

#include "base/result.h"
#include "supervisor/process/stderr_line.h"

namespace tarnwick::supervisor {

Windows::Windows(const platform::App& app, Supervisor::Ptr supervisor,
                 platform::MenuItemPtr status_item)
    : app_(app), supervisor_(std::move(supervisor)), status_item_(std::move(status_item)) {}

Windows::Ptr Windows::create(const platform::App& app, Supervisor::Ptr supervisor,
                             platform::MenuItemPtr status_item) {
  return Ptr(new Windows(app, std::move(supervisor), std::move(status_item)));
}

// ---------------------------------------------------------------- reports

void Windows::starting(const ServerView& view) {
  {
    MutexLock lock(mutex_);
    console_rank_.reset();
  }
  show(view);
  auto app = app_.lock();
  if (!app) return;
  // The server takes a while to answer, and the console will follow: the web
  // engine and the console's profile get ready meanwhile, and so does a view
  // when the console will open by itself, so that it then only loads its page.
  const bool reopen = [&] {
    MutexLock lock(mutex_);
    return reopen_console_;
  }();
  app->prepare_console(!console_waits(*app) || reopen, kConsoleWidth, kConsoleHeight);
  if (hidden()) return;
  // The splash comes once what is queued has run: a server that answered
  // meanwhile has its console opened first, and there is no start to show.
  auto posted = app->post_to_main_thread([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->supervisor_->view().phase != Phase::Starting) return;
    self->show_status();
  });
  if (!posted) show_status();
}

void Windows::announced(const ServerView& view) {
  show(view);
  follow_better_link(view);
}

void Windows::running(const ServerView& view) {
  show(view);
  auto app = app_.lock();
  if (!app) return;
  // Started at login, the console waits until the user asks for it in the
  // tray, unless a restart closed one the user had open. Without a tray
  // there is nowhere to ask, so it opens.
  const bool reopen = [&] {
    MutexLock lock(mutex_);
    return std::exchange(reopen_console_, false);
  }();
  if (!console_waits(*app) || reopen) open_console_now();
}

bool Windows::console_waits(const platform::Shell& app) const {
  return hidden() && app.has_system_tray();
}

void Windows::restarting(const ServerView& view, std::chrono::milliseconds /*delay*/) {
  // No console on a dead server; it comes back on the next one.
  const bool closed = close_console_windows();
  {
    MutexLock lock(mutex_);
    console_rank_.reset();
    if (closed) reopen_console_ = true;
  }
  if (!hidden()) ensure_splash();
  show(view);
}

void Windows::stopped(const ServerView& view) {
  (void)close_console_windows();
  // Nothing opens a console until the next start, which readies one again.
  if (auto app = app_.lock()) app->release_prepared_console();
  {
    MutexLock lock(mutex_);
    console_rank_.reset();
  }
  ensure_splash();
  show(view);
}

// ---------------------------------------------------------------- posting

namespace {

// Runs `body` with `windows` on the main thread of `app`.
void post(const std::shared_ptr<Windows>& windows, const platform::App& app,
          void (Windows::*body)()) {
  auto posted = app->run_on_main_thread([windows, body] { (*windows.*body)(); });
  if (!posted) write_stderr_line(failure_text("投递主线程任务", posted.error()));
}

}  // namespace

void Windows::open_console() {
  if (auto app = app_.lock()) post(shared_from_this(), app, &Windows::open_console_now);
}

void Windows::admin_login() {
  if (auto app = app_.lock()) post(shared_from_this(), app, &Windows::admin_login_now);
}

// ---------------------------------------------------------------- own closes

bool Windows::close_own_window(const platform::App& app, std::string_view label) {
  auto window = app->window(label);
  if (!window) return false;
  // Noted first: the close, and the exit request it raises when this is the
  // last window, may follow as soon as it is asked for.
  {
    MutexLock lock(mutex_);
    closing_.emplace(label);
  }
  if (!window->request_close()) {
    window_gone(label);
    return false;
  }
  return true;
}

void Windows::window_gone(std::string_view label) {
  MutexLock lock(mutex_);
  if (auto it = closing_.find(label); it != closing_.end()) closing_.erase(it);
}

bool Windows::closing_own_window() {
  MutexLock lock(mutex_);
  return !closing_.empty();
}

// ---------------------------------------------------------------- quitting

void Windows::ask_every_page(std::function<void()> all_agreed) {
  // The windows the pages opened first, the console last: unsaved work is
  // mostly in those, and the console stays until they have agreed.
  auto windows = console_windows();
  std::reverse(windows.begin(), windows.end());
  ask_from(std::move(windows), 0, std::move(all_agreed));
}

void Windows::ask_from(std::vector<platform::ConsoleWindowPtr> windows, std::size_t next,
                       std::function<void()> all_agreed) {
  for (; next < windows.size(); ++next) {
    const auto& window = windows[next];
    const auto asked =
        window->ask_to_leave([weak = weak_from_this(), windows, next, all_agreed](bool leave) {
          auto self = weak.lock();
          if (self && leave) self->ask_from(windows, next + 1, all_agreed);
        });
    if (asked) return;
    // Gone meanwhile: nothing to ask.
  }
  all_agreed();
}

// ---------------------------------------------------------------- the main thread

MainThread main_thread_of(const platform::App& app) {
  return [weak = std::weak_ptr<platform::Shell>(app)](std::function<void()> task) -> Status {
    auto shell = weak.lock();
    if (!shell) return fail("窗口外壳已结束");
    return shell->run_on_main_thread(std::move(task));
  };
}

}  // namespace tarnwick::supervisor
