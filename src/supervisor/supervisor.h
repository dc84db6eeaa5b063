// The server supervisor: owns the one server child process and everything the
// shell knows about it. All mutable state sits in `Inner` (inner.h, the
// module's own) behind one mutex.
//
// Threads: the main thread (menu, tray and window handlers, every posted
// body), the reader thread of the current child, the monitor thread and the
// delayed-restart thread. Worker threads never touch windows or menus
// themselves; they post to the main thread through dispatch.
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
#include "config/app_config.h"
#include "platform/shell.h"

namespace tarnwick::supervisor {

struct Inner;
class ServerLog;

enum class Phase : std::uint8_t { Starting = 0, Running = 1, Stopped = 2, Failed = 3 };

enum class Failure : std::uint8_t {
  MissingExecutable = 0,
  NotExecutable = 1,
  SpawnRefused = 2,
  PortInUse = 3,
  PrivilegedPort = 4,
  Exited = 5,
  Timeout = 6,
};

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

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  using Ptr = std::shared_ptr<Supervisor>;
  using Body = std::function<void(const platform::App&, const Ptr&)>;

  // REQUIRES: `desktop_apply` callable.
  static Ptr create(config::AppConfig config, Located executable, platform::MenuItemPtr status_item,
                    DesktopApply desktop_apply, Timing timing = {});
  ~Supervisor();

  // Fixed at creation. Any thread.
  const config::AppConfig& config() const { return config_; }
  const Located& executable() const { return executable_; }
  const platform::MenuItemPtr& status_item() const { return status_item_; }
  const Timing& timing() const { return timing_; }
  const DesktopApply& desktop_apply() const { return desktop_apply_; }
  std::filesystem::path log_path() const { return config_.data_root / kServerLogName; }
  // The one writer of log_path(), for every launch and its reader. Any thread.
  ServerLog& server_log() const { return *server_log_; }

  // Runs `f` on the state with the lock held and returns what `f` returns; the
  // one way to the state, for the module's own sources (defined in inner.h).
  // Any thread.
  // `f` copies or sets fields and may ask the child handle whether it has
  // ended. It must not call into the window shell, wait on another thread, or
  // call back into this supervisor (the lock is not recursive). The one
  // exception is kill_child_locked (launch.h): it kills and reaps the child
  // under the lock, which SIGKILL keeps short.
  template <class F>
  decltype(auto) locked(F&& f) EXCLUDES(mutex_);

  // The generation now; a body scheduled for an older one has been overtaken.
  // Any thread.
  std::uint64_t generation() EXCLUDES(mutex_);

  // Sets phase, status and detail together. Does not refresh any window.
  // Any thread.
  void set_state(Phase phase, std::string text, std::optional<std::string> detail) EXCLUDES(mutex_);
  // Any thread.
  void set_failure(std::optional<Failure> failure) EXCLUDES(mutex_);

  // Hands `body` to the main thread with the app and a reference to this
  // supervisor. Any thread; on the main thread `body` runs before this returns,
  // so the caller must not hold the lock.
  void dispatch(const platform::App& app, Body body) EXCLUDES(mutex_);

  // Posting operations; each dispatches one main-thread body (start_now of
  // launch.h, the console bodies of console.h). Any thread, as dispatch.
  void start(const platform::App& app) EXCLUDES(mutex_);
  void restart(const platform::App& app) EXCLUDES(mutex_);
  // A restart the server asked for; dropped unless the launch of
  // `generation` is still live (is_live) when the body runs.
  void restart_from_event(const platform::App& app, std::uint64_t generation) EXCLUDES(mutex_);
  // The child of `generation` answered; dropped when a restart came first.
  void on_running(const platform::App& app, std::uint64_t generation) EXCLUDES(mutex_);
  void admin_login(const platform::App& app) EXCLUDES(mutex_);
  void open_console(const platform::App& app) EXCLUDES(mutex_);

  // A server restart that a delay thread scheduled for `generation`; dropped
  // when the user or the server restarted the child meanwhile. Any thread, as
  // dispatch.
  void start_if_current(const platform::App& app, std::uint64_t generation) EXCLUDES(mutex_);

  // Closes the window labelled `label` on the shell's own account: closing it
  // never ends the shell (see closing_own_window). Whether there was one to
  // close. Any thread.
  bool close_own_window(const platform::App& app, std::string_view label) EXCLUDES(mutex_);
  // The window labelled `label` is gone; its hook calls this. Any thread.
  void window_gone(std::string_view label) EXCLUDES(mutex_);
  // Whether a window the shell closed itself is still going away. Any thread.
  bool closing_own_window() EXCLUDES(mutex_);

  // Kills and reaps the child, bumps the generation. Any thread; blocks until
  // the child has ended.
  void kill_child() EXCLUDES(mutex_);

  // The same, only while `generation` is still current (checked under the same
  // lock as the kill); the generation it leaves, or nothing when a start or
  // kill came first. Any thread.
  std::optional<std::uint64_t> kill_child_if_current(std::uint64_t generation) EXCLUDES(mutex_);

 private:
  Supervisor(config::AppConfig config, Located executable, platform::MenuItemPtr status_item,
             DesktopApply desktop_apply, Timing timing);

  const config::AppConfig config_;
  const Located executable_;
  const platform::MenuItemPtr status_item_;
  const DesktopApply desktop_apply_;
  const Timing timing_;
  const std::unique_ptr<ServerLog> server_log_;
  Mutex mutex_;
  const std::unique_ptr<Inner> inner_ PT_GUARDED_BY(mutex_);
};

}  // namespace tarnwick::supervisor
