#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"

#ifdef __APPLE__
#include <spawn.h>
#else
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace tarnwick::platform {

std::string SysError::text() const { return errno_text(code); }
bool SysError::not_found() const { return code == ENOENT; }
bool SysError::permission_denied() const { return code == EACCES || code == EPERM; }

namespace {

// Moves `fd` to a number above 2 so it can never be clobbered by the dup2
// calls that set up the child's standard streams. Keeps close-on-exec.
int lift_above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

// A close-on-exec pipe whose ends are both above 2.
SysResult<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return std::unexpected(SysError{errno});
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SysError{errno});
#endif
  UniqueFd read_end(lift_above_stdio(fds[0]));
  const int read_errno = errno;
  UniqueFd write_end(lift_above_stdio(fds[1]));
  if (!read_end) return std::unexpected(SysError{read_errno});
  if (!write_end) return std::unexpected(SysError{errno});
  return std::pair{std::move(read_end), std::move(write_end)};
}

pid_t wait_retrying(pid_t pid, int* status, int options) {
  while (true) {
    const pid_t r = ::waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

#ifndef __APPLE__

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

void close_range_from(int first, int last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
    return;
#endif
  for (int fd = first; fd <= last; ++fd) ::close(fd);
}

[[noreturn]] void run_child(const ChildSetup& s) {
  // All signals are blocked here (inherited from the forking thread), so no
  // handler of the shell can run in the child before the dispositions reset.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL/STOP fail: fine

  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(s.error_write, errno);
  // The parent may have died before the death signal was armed.
  if (::getppid() != s.parent) ::_exit(127);

  int err_source = s.stderr_fd;
  if (err_source >= 0 && err_source <= STDERR_FILENO) {
    err_source = ::fcntl(err_source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (err_source < 0) report_and_exit(s.error_write, errno);
  }
  if (::dup2(s.stdin_read, STDIN_FILENO) < 0) report_and_exit(s.error_write, errno);
  if (::dup2(s.stdout_write, STDOUT_FILENO) < 0) report_and_exit(s.error_write, errno);
  if (::dup2(err_source, STDERR_FILENO) < 0) report_and_exit(s.error_write, errno);

  // Close-on-exec alone would not catch descriptors that other code (a
  // library, another thread) opened without it.
  const int max_fd = s.fd_limit > 0 ? s.fd_limit - 1 : 0x7fffffff;
  close_range_from(STDERR_FILENO + 1, s.error_write - 1);
  close_range_from(s.error_write + 1, max_fd);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(s.path, s.argv, s.envp);
  report_and_exit(s.error_write, errno);
}

int descriptor_limit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > (1u << 20))
    return 1 << 20;
  return static_cast<int>(rl.rlim_cur);
}

#endif

}  // namespace

SysResult<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
                                            std::span<const std::string> args, int stderr_fd) {
  std::string path = executable.native();
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(path);
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto& [stdin_read, stdin_write] = *in;
  auto& [stdout_read, stdout_write] = *out;

#ifdef __APPLE__
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, stdin_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_write.get(), STDOUT_FILENO);
  // dup2 onto itself would keep close-on-exec; CLOEXEC_DEFAULT needs an explicit inherit.
  if (stderr_fd == STDERR_FILENO) {
    posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(SysError{rc});
#else
  auto errors = make_pipe();
  if (!errors) return std::unexpected(errors.error());
  auto& [error_read, error_write] = *errors;

  const ChildSetup setup{path.c_str(),      argv.data(),        environ,
                         stdin_read.get(),  stdout_write.get(), stderr_fd,
                         error_write.get(), ::getpid(),         descriptor_limit()};

  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(SysError{fork_errno});

  error_write.reset();
  int child_errno = 0;
  size_t got = 0;
  while (got < sizeof child_errno) {
    const ssize_t n = ::read(error_read.get(), reinterpret_cast<char*>(&child_errno) + got,
                             sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof child_errno) {
    int status = 0;
    wait_retrying(pid, &status, 0);
    return std::unexpected(SysError{child_errno});
  }
#endif

  return ChildProcess(pid, std::move(stdin_write), std::move(stdout_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {
  other.pid_ = -1;
  other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    finish();
    pid_ = other.pid_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    other.pid_ = -1;
    other.status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() {
  close_pipes();
  if (pid_ > 0 && !status_) {
    kill();
    (void)wait();
  }
}

UniqueFd ChildProcess::take_stdout() { return std::move(stdout_); }

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

SysResult<int> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(SysError{ECHILD});
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0) {
    const int err = errno;
    // ECHILD: somebody else reaped it; the pid is no longer ours to signal.
    if (err == ECHILD) pid_ = -1;
    return std::unexpected(SysError{err});
  }
  status_ = status;
  return status;
}

SysResult<std::optional<int>> ChildProcess::try_wait() {
  if (status_) return std::optional<int>(*status_);
  if (pid_ <= 0) return std::unexpected(SysError{ECHILD});
  int status = 0;
  const pid_t r = wait_retrying(pid_, &status, WNOHANG);
  if (r < 0) {
    const int err = errno;
    if (err == ECHILD) pid_ = -1;
    return std::unexpected(SysError{err});
  }
  if (r == 0) return SysResult<std::optional<int>>(std::in_place, std::nullopt);
  status_ = status;
  return std::optional<int>(status);
}

bool ChildProcess::has_exited() const {
  if (status_ || pid_ <= 0) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (true) {
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;  // not waitable any more: nothing runs under this handle
  }
}

void ChildProcess::close_pipes() {
  stdin_.reset();
  stdout_.reset();
}

std::optional<std::string_view> signal_name(int sig) {
  switch (sig) {
#define TARNWICK_SIGNAL(name) \
  case name:                  \
    return #name;
    TARNWICK_SIGNAL(SIGHUP)
    TARNWICK_SIGNAL(SIGINT)
    TARNWICK_SIGNAL(SIGQUIT)
    TARNWICK_SIGNAL(SIGILL)
    TARNWICK_SIGNAL(SIGTRAP)
    TARNWICK_SIGNAL(SIGABRT)
#ifdef SIGEMT
    TARNWICK_SIGNAL(SIGEMT)
#endif
    TARNWICK_SIGNAL(SIGBUS)
    TARNWICK_SIGNAL(SIGFPE)
    TARNWICK_SIGNAL(SIGKILL)
    TARNWICK_SIGNAL(SIGUSR1)
    TARNWICK_SIGNAL(SIGSEGV)
    TARNWICK_SIGNAL(SIGUSR2)
    TARNWICK_SIGNAL(SIGPIPE)
    TARNWICK_SIGNAL(SIGALRM)
    TARNWICK_SIGNAL(SIGTERM)
#ifdef SIGSTKFLT
    TARNWICK_SIGNAL(SIGSTKFLT)
#endif
    TARNWICK_SIGNAL(SIGCHLD)
    TARNWICK_SIGNAL(SIGCONT)
    TARNWICK_SIGNAL(SIGSTOP)
    TARNWICK_SIGNAL(SIGTSTP)
    TARNWICK_SIGNAL(SIGTTIN)
    TARNWICK_SIGNAL(SIGTTOU)
    TARNWICK_SIGNAL(SIGURG)
    TARNWICK_SIGNAL(SIGXCPU)
    TARNWICK_SIGNAL(SIGXFSZ)
    TARNWICK_SIGNAL(SIGVTALRM)
    TARNWICK_SIGNAL(SIGPROF)
    TARNWICK_SIGNAL(SIGWINCH)
    TARNWICK_SIGNAL(SIGIO)
#ifdef SIGINFO
    TARNWICK_SIGNAL(SIGINFO)
#endif
#if defined(SIGPWR) && (!defined(SIGINFO) || SIGPWR != SIGINFO)
    TARNWICK_SIGNAL(SIGPWR)
#endif
    TARNWICK_SIGNAL(SIGSYS)
#undef TARNWICK_SIGNAL
    default:
      return std::nullopt;
  }
}

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (auto name = signal_name(sig)) {
      text += " (";
      text += *name;
      text += ')';
    }
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  if (WIFSTOPPED(status))
    return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(status));
  return "wait status: " + std::to_string(status);
}

}  // namespace tarnwick::platform
