#include "supervisor/process/monitor.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/text.h"
#include "config/health.h"
#include "platform/process.h"
#include "supervisor/process/child_watch.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/log_tail.h"
#include "supervisor/process/server_log.h"
#include "supervisor/process/signals.h"
#include "supervisor/process/stderr_line.h"
#include "supervisor/process/thread.h"

namespace tarnwick::supervisor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kExitedWith = "tarnwick 已退出：{}";
constexpr std::string_view kExited = "tarnwick 已退出";
constexpr std::string_view kRestartNotice = "tarnwick 异常退出，{}s 后自动重启（{}）";
constexpr std::string_view kStopped = "Tarnwick 已停止";
constexpr std::string_view kStoppedDetail = "{}\n\n日志：{}";
constexpr std::string_view kPortConflict = "端口冲突";
constexpr std::string_view kTimedOut = "启动超时";
constexpr std::string_view kTimeoutDetail = "等待 {} 秒仍未收到 listening 事件。\n日志：{}";
constexpr std::string_view kRunning = "运行中";
constexpr std::string_view kFirstStart = "首次启动：请设置 admin 口令";
constexpr std::string_view kFirstStartDetail =
    "正在打开设置页：{}\n\n设置口令后即进入控制台；引导链接只在本次进程内有效，重启会重新签发。";

void report_stopped(Supervisor& supervisor) {
  report(supervisor, [](Reporter& r, const ServerView& v) { r.stopped(v); });
}

// Only what this launch added: an earlier run's lines would explain nothing.
std::string tail_block(const Supervisor::Ptr& supervisor) {
  return log_tail_block(supervisor->server_log().launch_tail(supervisor->timing().log_tail_lines));
}

void present_timeout(const Supervisor::Ptr& supervisor, std::uint64_t generation) {
  // A start the user chose after the time-out owns the display now.
  if (supervisor->generation() != generation) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(supervisor->timing().listen_timeout);
  std::string detail = fill_template(
      kTimeoutDetail, {std::to_string(seconds.count()), display_path(supervisor->log_path())});
  detail += tail_block(supervisor);
  supervisor->set_state(Phase::Failed, std::string(kTimedOut), std::move(detail));
  supervisor->set_failure(Failure::Timeout);
  report_stopped(*supervisor);
}

void present_exit(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  const std::string& reason, const std::optional<std::string>& bind_failure) {
  // A restart the user chose meanwhile owns the display now.
  if (supervisor->generation() != generation) return;
  if (!bind_failure) {
    std::string detail =
        fill_template(kStoppedDetail, {reason, display_path(supervisor->log_path())});
    detail += tail_block(supervisor);
    supervisor->set_state(Phase::Stopped, std::string(kStopped), std::move(detail));
    supervisor->locked([](Inner& in) {
      if (!in.failure) in.failure = Failure::Exited;
    });
  } else {
    // The failure kind the bind-failed event chose stays.
    supervisor->set_state(Phase::Failed, std::string(kPortConflict),
                          *bind_failure + tail_block(supervisor));
  }
  report_stopped(*supervisor);
}

// What one monitor pass sees of the child of its generation.
struct Pass {
  bool current = false;
  bool ended = false;
  std::optional<std::string> addr;
  Clock::duration elapsed{};
};

Pass observe(Supervisor& supervisor, std::uint64_t generation) {
  return supervisor.locked([&](const Inner& in) {
    Pass p;
    if (in.generation != generation) return p;
    p.current = true;
    // Asked without reaping: the pid stays ours until exit handling has
    // cleared it for the signal handlers.
    p.ended = !in.child || in.child->has_exited();
    p.addr = in.addr;
    p.elapsed = Clock::now() - in.started_at;
    return p;
  });
}

// The first healthy answer of a launch makes it Running, once; later answers
// change nothing, whatever the console side made of the first.
void become_running(const Supervisor::Ptr& supervisor, std::uint64_t generation) {
  const bool current = supervisor->locked([&](Inner& in) {
    // A restart during the probe: the answer was for a child that is gone.
    if (in.generation != generation) return false;
    in.phase = Phase::Running;
    return true;
  });
  if (current) supervisor->on_running(generation);
}

// No "listening" in time: the server is stopped and the time-out shown.
void time_out(const Supervisor::Ptr& supervisor, std::uint64_t generation) {
  // A restart chosen meanwhile keeps its server.
  const auto after_kill = supervisor->kill_child_if_current(generation);
  if (!after_kill) return;
  supervisor->dispatch([g = *after_kill](const Supervisor::Ptr& s) { present_timeout(s, g); });
}

void monitor(const Supervisor::Ptr& supervisor, std::uint64_t generation,
             const std::shared_ptr<ChildWatch>& watch) {
  const Timing& timing = supervisor->timing();
  bool answered = false;  // this launch has answered a probe
  while (true) {
    // An announced address cuts the sleep short: the first probe follows it.
    watch->wait_for_pass(timing.poll_interval);
    const Pass pass = observe(*supervisor, generation);
    if (!pass.current) return;
    if (pass.ended) return on_child_exit(supervisor, generation);
    if (pass.addr) {
      // The probe takes up to a few step limits; it runs without the lock.
      if (config::health_ok(*pass.addr) && !answered) {
        answered = true;
        become_running(supervisor, generation);
      }
      continue;
    }
    // A server that has answered is past its start, even if a later bare
    // "listening" took the address away.
    if (!answered && pass.elapsed > timing.listen_timeout) return time_out(supervisor, generation);
  }
}

// What exit handling decided for the child of its generation.
struct Outcome {
  bool current = false;
  std::string reason;
  std::optional<Clock::duration> delay;  // an automatic restart after this long
  std::string notice;                    // with a restart: what is shown meanwhile
  std::optional<std::string> bind_failure;
};

// Removes the ended child, forgets what it announced, and decides between a
// restart and an explanation. A restart shows as Starting from here on, with
// the restart notice as the status: nothing runs during the delay.
Outcome settle_exit(Supervisor& supervisor, std::uint64_t generation) {
  const Timing& timing = supervisor.timing();
  const bool auto_restart = supervisor.config().auto_restart;
  return supervisor.locked([&](Inner& in) {
    Outcome o;
    if (in.generation != generation) return o;
    o.current = true;
    std::optional<int> status;
    if (auto child = std::exchange(in.child, nullptr)) {
      // Cleared before the reap, so the signal handlers never see a pid that
      // could already belong to another process.
      CHILD_PID.exchange(0);
      if (auto waited = child->try_wait(); waited && *waited) status = **waited;
      child->close_pipes();
    }
    in.watch.reset();
    // Lines its reader has yet to read come too late (the grace is over).
    in.exited = true;
    // Its address and one-time links died with it.
    in.addr.reset();
    in.bootstrap_url.reset();
    in.login_url.reset();
    o.reason = status ? fill_template(kExitedWith, {platform::wait_status_text(*status)})
                      : std::string(kExited);
    if (!in.bind_failure && auto_restart && in.restarts < timing.max_restarts) {
      o.delay = timing.restart_base_delay * (1u << in.restarts);
      in.restarts += 1;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*o.delay).count();
      o.notice = fill_template(kRestartNotice, {std::to_string(seconds), o.reason});
      in.phase = Phase::Starting;
      in.status = o.notice;
      in.detail.reset();
      in.failure.reset();
    } else {
      o.bind_failure = in.bind_failure;
    }
    return o;
  });
}

// Main thread: the delay before an automatic restart begins.
void present_restart(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                     Clock::duration delay) {
  // A restart the user or the server chose meanwhile owns the display now.
  if (supervisor->generation() != generation) return;
  report(*supervisor, [delay](Reporter& r, const ServerView& v) {
    r.restarting(v, std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  });
}

void schedule_restart(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                      Clock::duration delay, const std::string& notice) {
  write_stderr_line(notice);
  supervisor->dispatch(
      [generation, delay](const Supervisor::Ptr& s) { present_restart(s, generation, delay); });
  // The generation is unchanged until the next spawn; a restart by the user
  // or the server during the delay moves it on and the due start is dropped.
  spawn_detached("server-restart", [supervisor, delay, generation] {
    std::this_thread::sleep_for(delay);
    supervisor->start_if_current(generation);
  });
}

}  // namespace

void spawn_monitor(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                   std::shared_ptr<ChildWatch> watch) {
  // The benchmark tells the health probe's wake-ups by this name.
  spawn_detached("server-monitor", [supervisor, generation, watch = std::move(watch)] {
    monitor(supervisor, generation, watch);
  });
}

void on_child_exit(const Supervisor::Ptr& supervisor, std::uint64_t generation) {
  // A termination signal killed it: the shell is ending, nothing to explain or restart.
  if (termination_under_way()) return;
  // The server's last lines may still be on their way through the reader (a
  // bind-failed right before the exit decides against a restart).
  const auto watch = supervisor->locked(
      [&](const Inner& in) { return in.generation == generation ? in.watch : nullptr; });
  if (watch) (void)watch->wait_for_output_end(supervisor->timing().output_grace);

  Outcome out = settle_exit(*supervisor, generation);
  if (!out.current) return;
  if (out.delay) return schedule_restart(supervisor, generation, *out.delay, out.notice);

  supervisor->dispatch([generation, reason = std::move(out.reason),
                        bind_failure = std::move(out.bind_failure)](const Supervisor::Ptr& s) {
    present_exit(s, generation, reason, bind_failure);
  });
}

void on_running_now(const Supervisor::Ptr& supervisor) {
  const auto bootstrap = supervisor->locked([](const Inner& inner) { return inner.bootstrap_url; });
  if (bootstrap) {
    supervisor->set_state(Phase::Running, std::string(kFirstStart),
                          fill_template(kFirstStartDetail, {*bootstrap}));
  } else {
    supervisor->set_state(Phase::Running, std::string(kRunning), std::nullopt);
  }
  report(*supervisor, [](Reporter& r, const ServerView& v) { r.running(v); });
}

}  // namespace tarnwick::supervisor
