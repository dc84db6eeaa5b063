// Child processes: spawning with piped standard streams, waiting, killing.
//
// One ChildProcess owns one child: its pid and the shell's ends of its stdin
// and stdout pipes. Whoever removes the handle kills (if needed), reaps and
// closes; the destructor does what is left, so a dropped handle never leaves
// a running process or a zombie behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnwick::platform {

// A handle is not thread-safe: it may move between threads, but its owner
// keeps calls from overlapping (the supervisor makes them under its lock).
class ChildProcess {
 public:
  // Starts `executable` (a path, not searched on PATH) with `args` after the
  // program name. The child gets a pipe as stdin and as stdout, `stderr_fd`
  // as stderr, no other descriptor, an empty signal mask and every signal at
  // its default disposition; it inherits the environment, the working
  // directory and the process group. On Linux it is also killed when the
  // spawning thread ends. The error is the exec (or setup) errno.
  // Any thread, but on Linux one that lives as long as the child should (the
  // shell spawns on the main thread).
  static OsResult<ChildProcess> spawn(const std::filesystem::path& executable,
                                      std::span<const std::string> args, int stderr_fd);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes; kills and reaps the child if nobody did.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Hands the read end of the child's stdout to the caller (empty after the first call).
  UniqueFd take_stdout();

  // SIGKILL; nothing is sent once the child has been reaped.
  void kill();
  // Blocks until the child has ended; the raw wait status.
  OsResult<int> wait();
  // The wait status when the child has ended, nothing while it runs.
  OsResult<std::optional<int>> try_wait();
  // True when the child has ended, without reaping it: its pid stays reserved
  // until wait/try_wait, so it can still be signalled safely.
  bool has_exited() const;

  // Closes the shell's ends of the child's stdin and stdout.
  void close_pipes();

 private:
  ChildProcess(pid_t pid, UniqueFd stdin_write, UniqueFd stdout_read)
      : pid_(pid), stdin_(std::move(stdin_write)), stdout_(std::move(stdout_read)) {}
  void finish();

  pid_t pid_ = -1;
  std::optional<int> status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
};

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
// Any thread.
std::string wait_status_text(int status);

// The conventional name of a signal ("SIGKILL"), or nothing for one outside
// SIGHUP..SIGSYS. Any thread.
std::optional<std::string_view> signal_name(int sig);

}  // namespace tarnwick::platform
