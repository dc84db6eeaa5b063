// Spawning on Linux (and any POSIX system but macOS): fork and exec, so the
// child can take a parent-death signal. The exec error travels back through
// a close-on-exec pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/process.h"
#include "platform/process_spawn.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls may run, and nothing may allocate.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_read;
  int stdout_write;
  int stderr_fd;
  int error_write;  // close-on-exec: closes by itself when exec succeeds
  pid_t parent;
  int fd_limit;  // bound for the close loop when close_range is missing
};

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > (1u << 20))
    return 1 << 20;
  return static_cast<int>(rl.rlim_cur);
}

// ---- In the child, between fork and exec ----

[[noreturn]] void report_and_exit(int error_write, int err) {
  const char* p = reinterpret_cast<const char*>(&err);
  size_t left = sizeof err;
  while (left > 0) {
    const ssize_t n = ::write(error_write, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::_exit(127);
}

// All signals are blocked here (inherited from the forking thread), so no
// handler of the shell can run in the child before the dispositions reset.
void reset_signal_dispositions() {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL/STOP fail: fine
}

void arm_parent_death_signal(const ChildSetup& s) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(s.error_write, errno);
  // The parent may have died before the death signal was armed.
  if (::getppid() != s.parent) ::_exit(127);
}

void set_standard_streams(const ChildSetup& s) {
  int err_source = s.stderr_fd;
  if (err_source >= 0 && err_source <= STDERR_FILENO) {
    err_source = ::fcntl(err_source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (err_source < 0) report_and_exit(s.error_write, errno);
  }
  if (::dup2(s.stdin_read, STDIN_FILENO) < 0) report_and_exit(s.error_write, errno);
  if (::dup2(s.stdout_write, STDOUT_FILENO) < 0) report_and_exit(s.error_write, errno);
  if (::dup2(err_source, STDERR_FILENO) < 0) report_and_exit(s.error_write, errno);
}

void close_range_from(int first, int last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
    return;
#endif
  for (int fd = first; fd <= last; ++fd) ::close(fd);
}

// Close-on-exec alone would not catch descriptors that other code (a
// library, another thread) opened without it.
void close_other_descriptors(const ChildSetup& s) {
  const int max_fd = s.fd_limit > 0 ? s.fd_limit - 1 : 0x7fffffff;
  close_range_from(STDERR_FILENO + 1, s.error_write - 1);
  close_range_from(s.error_write + 1, max_fd);
}

[[noreturn]] void run_child(const ChildSetup& s) {
  reset_signal_dispositions();
  arm_parent_death_signal(s);
  set_standard_streams(s);
  close_other_descriptors(s);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(s.path, s.argv, s.envp);
  report_and_exit(s.error_write, errno);
}

// ---- In the parent ----

// Forks with every signal blocked, so the child starts with no handler able
// to run; the thread's own mask is restored at once.
OsResult<pid_t> fork_child(const ChildSetup& setup) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(OsError(fork_errno));
  return pid;
}

// The errno the child reported before it could exec, or nothing once the
// pipe closed empty (the exec succeeded).
std::optional<int> read_exec_error(int error_read) {
  int child_errno = 0;
  size_t got = 0;
  while (got < sizeof child_errno) {
    const ssize_t n =
        ::read(error_read, reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != sizeof child_errno) return std::nullopt;
  return child_errno;
}

}  // namespace

OsResult<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                           std::span<const std::string> args, int stderr_fd) {
  const std::string& path = executable.native();
  ExecArgv argv(path, args);

  auto in = make_pipe_above_stdio();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe_above_stdio();
  if (!out) return std::unexpected(out.error());
  auto errors = make_pipe_above_stdio();
  if (!errors) return std::unexpected(errors.error());

  const ChildSetup setup{path.c_str(),        argv.get(),       environ,
                         in->read.get(),      out->write.get(), stderr_fd,
                         errors->write.get(), ::getpid(),       descriptor_limit()};
  const auto pid = fork_child(setup);
  if (!pid) return std::unexpected(pid.error());

  errors->write.reset();
  if (const auto exec_errno = read_exec_error(errors->read.get())) {
    // The child has ended by now or is about to: reap it.
    (void)ChildProcess(*pid, UniqueFd(), UniqueFd()).wait();
    return std::unexpected(OsError(*exec_errno));
  }
  return ChildProcess(*pid, std::move(in->write), std::move(out->read));
}

}  // namespace tarnwick::platform
