#include "supervisor/process/supervisor.h"

#include <utility>

#include "base/result.h"
#include "platform/process.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/launch.h"
#include "supervisor/process/monitor.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/stderr_line.h"

namespace tarnwick::supervisor {

Supervisor::Supervisor(config::AppConfig config, Located executable, MainThread main_thread,
                       DesktopApply desktop_apply, Timing timing)
    : config_(std::move(config)),
      executable_(std::move(executable)),
      main_thread_(std::move(main_thread)),
      desktop_apply_(std::move(desktop_apply)),
      timing_(timing),
      server_log_(std::make_unique<ServerLog>(log_path())),
      inner_(std::make_unique<Inner>()) {}

Supervisor::~Supervisor() = default;

Supervisor::Ptr Supervisor::create(config::AppConfig config, Located executable,
                                   MainThread main_thread, DesktopApply desktop_apply,
                                   Timing timing) {
  return Ptr(new Supervisor(std::move(config), std::move(executable), std::move(main_thread),
                            std::move(desktop_apply), timing));
}

void Supervisor::report_to(std::weak_ptr<Reporter> reporter) {
  MutexLock lock(mutex_);
  reporter_ = std::move(reporter);
}

std::shared_ptr<Reporter> Supervisor::reporter() {
  MutexLock lock(mutex_);
  return reporter_.lock();
}

std::uint64_t Supervisor::generation() {
  return locked([](const Inner& in) { return in.generation; });
}

ServerView Supervisor::view() {
  return locked([](const Inner& in) {
    return ServerView{in.phase, in.status,        in.detail,    in.failure,
                      in.addr,  in.bootstrap_url, in.login_url, in.child != nullptr};
  });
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

void Supervisor::dispatch(Body body) {
  auto posted = main_thread_([self = shared_from_this(), body = std::move(body)] { body(self); });
  if (!posted) write_stderr_line(failure_text("投递主线程任务", posted.error()));
}

// ---------------------------------------------------------------- posting operations

namespace {

void restart_body(const Supervisor::Ptr& s) {
  s->kill_child();
  s->locked([](Inner& in) { in.restarts = 0; });
  report(*s, [](Reporter& r, const ServerView& v) { r.restarting(v, {}); });
  start_now(s);
}

}  // namespace

void Supervisor::start() { dispatch(start_now); }

void Supervisor::restart() { dispatch(restart_body); }

void Supervisor::restart_from_event(std::uint64_t generation) {
  dispatch([generation](const Ptr& s) {
    if (!s->locked([generation](const Inner& in) { return is_live(in, generation); })) return;
    restart_body(s);
  });
}

void Supervisor::start_if_current(std::uint64_t generation) {
  dispatch([generation](const Ptr& s) {
    if (s->generation() != generation) return;
    start_now(s);
  });
}

void Supervisor::on_running(std::uint64_t generation) {
  dispatch([generation](const Ptr& s) {
    if (s->generation() != generation) return;
    on_running_now(s);
  });
}

// ---------------------------------------------------------------- stopping

void Supervisor::kill_child() {
  MutexLock lock(mutex_);
  kill_child_locked();
}

std::optional<std::uint64_t> Supervisor::kill_child_if_current(std::uint64_t generation) {
  MutexLock lock(mutex_);
  if (inner_->generation != generation) return std::nullopt;
  kill_child_locked();
  return inner_->generation;
}

void Supervisor::kill_child_locked() {
  Inner& in = *inner_;
  in.generation += 1;
  in.addr.reset();
  in.bootstrap_url.reset();
  in.login_url.reset();
  in.watch.reset();
  std::shared_ptr<platform::ChildProcess> child = std::exchange(in.child, nullptr);
  if (!child) {
    CHILD_PID.exchange(0);
    return;
  }
  child->kill();
  // Cleared after the kill, so a termination signal in between still finds
  // the server, and before the reap, so it never names a recycled pid.
  CHILD_PID.exchange(0);
  (void)child->wait();
  child->close_pipes();
}

}  // namespace tarnwick::supervisor
