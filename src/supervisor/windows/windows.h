// The module's window part: shows what the supervisor reports in the splash,
// the tray's status line and tooltip, and the console and the windows its
// pages open, and keeps the Dock presence with them. The shell's record is
// the one list of the console windows open now; this part remembers only the
// windows it is closing itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/shell.h"
#include "supervisor/process/reporter.h"
#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {

// The console window's inner size, in logical points.
inline constexpr double kConsoleWidth = 1280;
inline constexpr double kConsoleHeight = 840;

class Windows final : public Reporter, public std::enable_shared_from_this<Windows> {
 public:
  using Ptr = std::shared_ptr<Windows>;

  // Holds `supervisor`, and `app` weakly: the shell holds whatever holds
  // this. Reports reach it once the supervisor reports to it
  // (Supervisor::report_to). Any thread.
  static Ptr create(const platform::App& app, Supervisor::Ptr supervisor,
                    platform::MenuItemPtr status_item);

  // What the supervisor reports; main thread only.
  // The console is readied (Shell::prepare_console), and the splash shows
  // the start, unless started hidden: once what is queued has run, and only
  // while the server has not answered by then.
  void starting(const ServerView& view) override;
  void announced(const ServerView& view) override;
  // The console opens, unless started hidden (with a tray to ask from)
  // and no restart closed one.
  void running(const ServerView& view) override;
  // The console windows of the dead server go; the console comes back on
  // the next one.
  void restarting(const ServerView& view, std::chrono::milliseconds delay) override;
  // The console windows go and the splash explains, even when started hidden.
  void stopped(const ServerView& view) override;

  // Any thread: post the _now forms to the main thread.
  void open_console();
  void admin_login();
  // Main thread only. Brings an open console to the front, or opens one on
  // the first address the server announced; what prevents it is shown on
  // the splash.
  void open_console_now();
  // Main thread only. Sends an open console to the login link (or opens the
  // console); without a link the splash says it is not ready.
  void admin_login_now();

  // Main thread only. Asks the page of every console window, one after the
  // other (the console last), whether it may go, asking the user where it
  // has unsaved work (its window brought forward), and closes none; once all
  // have agreed, `all_agreed`. The user staying in one ends the asking there.
  void ask_every_page(std::function<void()> all_agreed);

  // Any thread. Whether a window the shell closed itself is still going
  // away: the exit request its closing raises is no request of the user's.
  bool closing_own_window() EXCLUDES(mutex_);

  // Any thread. The console windows open now, the console first.
  std::vector<platform::ConsoleWindowPtr> console_windows() const;
  // Any thread. Asks every console window to close on the shell's own
  // account (their closing never ends the shell, and no page is asked);
  // whether there was one. Until a console window is built or opened again,
  // those listed are the ones already asked, and none is asked twice.
  bool close_console_windows() EXCLUDES(mutex_);

  // Main thread only. Builds the splash window unless one exists (the fatal
  // window has its label too).
  void ensure_splash();
  // Any thread. The tray's status item and tooltip and an open splash show
  // `view`; no window is opened for it.
  void show(const ServerView& view);

  const Supervisor::Ptr& supervisor() const { return supervisor_; }

 private:
  Windows(const platform::App& app, Supervisor::Ptr supervisor, platform::MenuItemPtr status_item);

  // ensure_splash, then show: how a state the user must see is shown.
  void show_status();
  // A console failure on the splash page, which none has a failure kind for.
  void show_console_failure(std::string detail);
  // Closes the window `label` on the shell's own account; whether there was one.
  bool close_own_window(const platform::App& app, std::string_view label) EXCLUDES(mutex_);
  // The window `label` is gone; its hook calls this. Main thread.
  void window_gone(std::string_view label) EXCLUDES(mutex_);
  // Watches the console window `window` until it is gone: the Dock icon
  // stays while a console window is open.
  void watch_console(const platform::ConsoleWindowPtr& window);
  // A link announced after the console opened on a lesser address takes it
  // there (the server printed its first-start link a moment after its
  // address), while it still shows the page it opened on. Main thread.
  void follow_better_link(const ServerView& view) EXCLUDES(mutex_);
  // Asks windows[next] and those after it, then `all_agreed`.
  void ask_from(std::vector<platform::ConsoleWindowPtr> windows, std::size_t next,
                std::function<void()> all_agreed);
  bool hidden() const { return supervisor_->config().start_hidden; }
  // Started at login, the console waits until the user asks for it in the
  // tray; without a tray there is nowhere to ask, so it opens by itself.
  bool console_waits(const platform::Shell& app) const;

  const std::weak_ptr<platform::Shell> app_;
  const Supervisor::Ptr supervisor_;
  const platform::MenuItemPtr status_item_;
  Mutex mutex_;
  // Labels of the windows the shell asked to close itself, until each is gone.
  std::set<std::string, std::less<>> closing_ GUARDED_BY(mutex_);
  // A restart closed the console; it opens again once the new server runs,
  // even in a shell started hidden.
  bool reopen_console_ GUARDED_BY(mutex_) = false;
  // Every console window open was asked to close, and none has come since.
  bool consoles_closing_ GUARDED_BY(mutex_) = false;
  // How good the address is that this launch's console was opened on or
  // sent to (console.cpp ranks them), while the console may still follow a
  // better one; nothing once the user has taken it elsewhere.
  std::optional<int> console_rank_ GUARDED_BY(mutex_);
};

// Main thread only. true: a regular application with a Dock icon; false: an
// accessory one. A failure is written to standard error.
void sync_dock_presence(const platform::App& app, bool visible);

// The main thread of `app`, for the supervisor to run its bodies on. Holds
// `app` weakly: the shell holds the supervisor. Any thread.
MainThread main_thread_of(const platform::App& app);

}  // namespace tarnwick::supervisor
