#include "supervisor/supervisor.h"

#include <utility>

#include "base/result.h"
#include "supervisor/console.h"
#include "supervisor/inner.h"
#include "supervisor/launch.h"
#include "supervisor/server_log.h"
#include "supervisor/stderr_line.h"

namespace tarnwick::supervisor {

Supervisor::Supervisor(config::AppConfig config, Located executable,
                       platform::MenuItemPtr status_item, DesktopApply desktop_apply, Timing timing)
    : config_(std::move(config)),
      executable_(std::move(executable)),
      status_item_(std::move(status_item)),
      desktop_apply_(std::move(desktop_apply)),
      timing_(timing),
      server_log_(std::make_unique<ServerLog>(log_path())),
      inner_(std::make_unique<Inner>()) {}

Supervisor::~Supervisor() = default;

Supervisor::Ptr Supervisor::create(config::AppConfig config, Located executable,
                                   platform::MenuItemPtr status_item, DesktopApply desktop_apply,
                                   Timing timing) {
  return Ptr(new Supervisor(std::move(config), std::move(executable), std::move(status_item),
                            std::move(desktop_apply), timing));
}

std::uint64_t Supervisor::generation() {
  return locked([](const Inner& in) { return in.generation; });
}

void Supervisor::set_state(Phase phase, std::string text, std::optional<std::string> detail) {
  locked([&](Inner& in) {
    in.phase = phase;
    in.status = std::move(text);
    in.detail = std::move(detail);
  });
}

void Supervisor::set_failure(std::optional<Failure> failure) {
  locked([failure](Inner& in) { in.failure = failure; });
}

void Supervisor::dispatch(const platform::App& app, Body body) {
  auto self = shared_from_this();
  auto posted = app->run_on_main_thread([app, self, body = std::move(body)] { body(app, self); });
  if (!posted) write_stderr_line(failure_text("投递主线程任务", posted.error()));
}

// ---------------------------------------------------------------- posting operations

namespace {

void restart_body(const platform::App& app, const Supervisor::Ptr& s) {
  s->kill_child();
  s->locked([](Inner& in) { in.restarts = 0; });
  start_now(app, s);
}

}  // namespace

void Supervisor::start(const platform::App& app) { dispatch(app, start_now); }

void Supervisor::restart(const platform::App& app) { dispatch(app, restart_body); }

void Supervisor::restart_from_event(const platform::App& app, std::uint64_t generation) {
  dispatch(app, [generation](const platform::App& a, const Ptr& s) {
    if (!s->locked([generation](const Inner& in) { return is_live(in, generation); })) return;
    restart_body(a, s);
  });
}

void Supervisor::start_if_current(const platform::App& app, std::uint64_t generation) {
  dispatch(app, [generation](const platform::App& a, const Ptr& s) {
    if (s->generation() != generation) return;
    start_now(a, s);
  });
}

void Supervisor::on_running(const platform::App& app, std::uint64_t generation) {
  dispatch(app, [generation](const platform::App& a, const Ptr& s) {
    if (s->generation() != generation) return;
    on_running_now(a, s);
  });
}

void Supervisor::admin_login(const platform::App& app) { dispatch(app, admin_login_now); }

void Supervisor::open_console(const platform::App& app) { dispatch(app, open_console_now); }

// ---------------------------------------------------------------- own windows

bool Supervisor::close_own_window(const platform::App& app, std::string_view label) {
  auto window = app->window(label);
  if (!window) return false;
  // Noted first: the close, and the exit request it raises when this is the
  // last window, may follow as soon as it is asked for.
  locked([&](Inner& in) { in.closing_windows.emplace(label); });
  if (!window->request_close()) {
    window_gone(label);
    return false;
  }
  return true;
}

void Supervisor::window_gone(std::string_view label) {
  locked([&](Inner& in) {
    for (auto* labels : {&in.closing_windows, &in.opened_consoles}) {
      if (auto it = labels->find(label); it != labels->end()) labels->erase(it);
    }
  });
}

bool Supervisor::closing_own_window() {
  return locked([](const Inner& in) { return !in.closing_windows.empty(); });
}

// ---------------------------------------------------------------- stopping

void Supervisor::kill_child() { locked(kill_child_locked); }

std::optional<std::uint64_t> Supervisor::kill_child_if_current(std::uint64_t generation) {
  return locked([generation](Inner& in) -> std::optional<std::uint64_t> {
    if (in.generation != generation) return std::nullopt;
    kill_child_locked(in);
    return in.generation;
  });
}

}  // namespace tarnwick::supervisor
