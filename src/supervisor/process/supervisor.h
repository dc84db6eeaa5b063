// The server supervisor, the module's process part: owns the one server child
// process and everything the shell knows about it, and reports what happens
// to it (reporter.h). All mutable state sits in `Inner` (inner.h, the
// module's own) behind one mutex. Nothing here touches a window.
//
// Threads: the main thread (every posted body, and so every report), the
// reader thread of the current child, the monitor thread and the
// delayed-restart thread. Worker threads post to the main thread through
// dispatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/result.h"
#include "config/app_config.h"
#include "supervisor/process/reporter.h"

namespace tarnwick::supervisor {

struct Inner;
class ServerLog;

// The server's log in the data root: its standard error and its ordinary
// lines, written by the shell alone (server_log.h).
inline constexpr std::string_view kServerLogName = "tarnwick.log";

// The timing of supervision; tests may run the same logic faster.
struct Timing {
  std::chrono::milliseconds poll_interval{800};
  std::chrono::milliseconds listen_timeout{20000};
  std::chrono::milliseconds restart_base_delay{1000};  // doubled per restart used
  std::uint32_t max_restarts = 5;
  std::size_t log_tail_lines = 20;
  // The longest exit handling waits for the reader to reach the end of the
  // server's output, so a last line such as bind-failed still counts.
  std::chrono::milliseconds output_grace{500};
};

// The located server executable, or the text explaining why none was found.
using Located = Result<std::filesystem::path>;

// Carries out the server's desktop-apply request: the two desktop switches
// and the request's id (nothing when it gave none). Called on the main thread.
using DesktopApply =
    std::function<void(bool autostart, bool close_to_tray, std::optional<std::string> apply_id)>;

// Runs a task on the main thread: at once when called there, queued
// otherwise; an error once that thread runs no more tasks. Any thread.
using MainThread = std::function<Status(std::function<void()>)>;

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  using Ptr = std::shared_ptr<Supervisor>;
  using Body = std::function<void(const Ptr&)>;

  // REQUIRES: `main_thread` and `desktop_apply` callable.
  static Ptr create(config::AppConfig config, Located executable, MainThread main_thread,
                    DesktopApply desktop_apply, Timing timing = {});
  ~Supervisor();

  // Reports go to `reporter` from now on, while it lives: it is held weakly,
  // as whatever shows the server holds this supervisor. Any thread; before
  // `start`, or the first reports find none.
  void report_to(std::weak_ptr<Reporter> reporter) EXCLUDES(mutex_);
  // The reporter, or nothing. Any thread.
  std::shared_ptr<Reporter> reporter() EXCLUDES(mutex_);

  // Fixed at creation. Any thread.
  const config::AppConfig& config() const { return config_; }
  const Located& executable() const { return executable_; }
  const Timing& timing() const { return timing_; }
  const DesktopApply& desktop_apply() const { return desktop_apply_; }
  std::filesystem::path log_path() const { return config_.data_root / kServerLogName; }
  // The one writer of log_path(), for every launch and its reader. Any thread.
  ServerLog& server_log() const { return *server_log_; }

  // Runs `f` on the state with the lock held and returns what `f` returns; the
  // one way to the state, for the module's own sources (defined in inner.h).
  // Any thread.
  // `f` copies or sets fields and may ask the child handle whether it has
  // ended. It must not report, wait on another thread, or call back into this
  // supervisor (the lock is not recursive).
  template <class F>
  decltype(auto) locked(F&& f) EXCLUDES(mutex_);

  // The generation now; a body scheduled for an older one has been overtaken.
  // Any thread.
  std::uint64_t generation() EXCLUDES(mutex_);

  // What the display shows of the server now. Any thread.
  ServerView view() EXCLUDES(mutex_);

  // Sets phase, status and detail together. Reports nothing. Any thread.
  void set_state(Phase phase, std::string text, std::optional<std::string> detail) EXCLUDES(mutex_);
  // Any thread.
  void set_failure(std::optional<Failure> failure) EXCLUDES(mutex_);

  // Hands `body` to the main thread with a reference to this supervisor.
  // Any thread; on the main thread `body` runs before this returns, so the
  // caller must not hold the lock. A failed post is written to standard
  // error and the body dropped.
  void dispatch(Body body) EXCLUDES(mutex_);

  // Posting operations; each dispatches one main-thread body (start_now of
  // launch.h, on_running_now of monitor.h). Any thread, as dispatch.
  void start() EXCLUDES(mutex_);
  // Stops the server, gives back the automatic restarts, reports restarting
  // and starts anew.
  void restart() EXCLUDES(mutex_);
  // A restart the server asked for; dropped unless the launch of
  // `generation` is still live (is_live) when the body runs.
  void restart_from_event(std::uint64_t generation) EXCLUDES(mutex_);
  // The child of `generation` answered; dropped when a restart came first.
  void on_running(std::uint64_t generation) EXCLUDES(mutex_);

  // A server restart that a delay thread scheduled for `generation`; dropped
  // when the user or the server restarted the child meanwhile. Any thread, as
  // dispatch.
  void start_if_current(std::uint64_t generation) EXCLUDES(mutex_);

  // Kills and reaps the child, bumps the generation. Any thread; blocks until
  // the child has ended.
  void kill_child() EXCLUDES(mutex_);

  // The same, only while `generation` is still current (checked under the same
  // lock as the kill); the generation it leaves, or nothing when a start or
  // kill came first. Any thread.
  std::optional<std::uint64_t> kill_child_if_current(std::uint64_t generation) EXCLUDES(mutex_);

 private:
  Supervisor(config::AppConfig config, Located executable, MainThread main_thread,
             DesktopApply desktop_apply, Timing timing);

  // Bumps the generation, forgets the announced links and address, and
  // kills, reaps and closes the child under the lock, which SIGKILL keeps
  // short.
  void kill_child_locked() REQUIRES(mutex_);

  const config::AppConfig config_;
  const Located executable_;
  const MainThread main_thread_;
  const DesktopApply desktop_apply_;
  const Timing timing_;
  const std::unique_ptr<ServerLog> server_log_;
  Mutex mutex_;
  const std::unique_ptr<Inner> inner_ PT_GUARDED_BY(mutex_);
  std::weak_ptr<Reporter> reporter_ GUARDED_BY(mutex_);
};

}  // namespace tarnwick::supervisor
