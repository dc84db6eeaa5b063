// The supervisor's locked state and the running child's pid: the module's
// own (tests reach them through supervisor_internals).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "supervisor/process/supervisor.h"

namespace tarnwick::platform {
class ChildProcess;
}

namespace tarnwick::supervisor {

class ChildWatch;

// Pid of the running server child, 0 when there is none. Read by the signal
// handlers without any lock.
inline std::atomic<std::int32_t> CHILD_PID{0};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The status page's headline before the first launch and at every launch.
inline constexpr std::string_view kStartingHeadline = "正在启动 Tarnwick…";

// The state of the supervisor; reached only through Supervisor::locked.
struct Inner {
  std::string status{kStartingHeadline};
  std::optional<std::string> detail;
  std::optional<std::string> bootstrap_url;
  std::optional<std::string> login_url;
  std::optional<std::string> addr;
  std::optional<std::string> bind_failure;
  std::shared_ptr<platform::ChildProcess> child;
  std::shared_ptr<ChildWatch> watch;  // between the current child's reader and monitor
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::uint64_t generation = 0;
  // Exit handling has removed the child of `generation`: its reader may still
  // be reading (lagging output, a grandchild holding the pipe), but nothing
  // it reads counts any more.
  bool exited = false;
  std::uint32_t restarts = 0;
  Phase phase = Phase::Starting;
  std::optional<Failure> failure;
};

// Whether what the child of `generation` says still counts: it is the
// current launch, and its exit has not been handled.
inline bool is_live(const Inner& in, std::uint64_t generation) {
  return in.generation == generation && !in.exited;
}

template <class F>
decltype(auto) Supervisor::locked(F&& f) {
  MutexLock lock(mutex_);
  return std::forward<F>(f)(*inner_);
}

// Tells the reporter, if there is one, `event(reporter, the state now)`.
// Main thread (a posted body), without the lock.
template <class Event>
void report(Supervisor& supervisor, Event&& event) {
  if (auto reporter = supervisor.reporter())
    std::forward<Event>(event)(*reporter, supervisor.view());
}

}  // namespace tarnwick::supervisor
