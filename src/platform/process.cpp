#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

namespace {

pid_t wait_retrying(pid_t pid, int* status, int options) {
  while (true) {
    const pid_t r = ::waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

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

OsResult<int> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(OsError(ECHILD));
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0) {
    const int err = errno;
    // ECHILD: somebody else reaped it; the pid is no longer ours to signal.
    if (err == ECHILD) pid_ = -1;
    return std::unexpected(OsError(err));
  }
  status_ = status;
  return status;
}

OsResult<std::optional<int>> ChildProcess::try_wait() {
  if (status_) return std::optional<int>(*status_);
  if (pid_ <= 0) return std::unexpected(OsError(ECHILD));
  int status = 0;
  const pid_t r = wait_retrying(pid_, &status, WNOHANG);
  if (r < 0) {
    const int err = errno;
    if (err == ECHILD) pid_ = -1;
    return std::unexpected(OsError(err));
  }
  if (r == 0) return OsResult<std::optional<int>>(std::in_place, std::nullopt);
  status_ = status;
  return std::optional<int>(status);
}

bool ChildProcess::has_exited() const {
  if (status_ || pid_ <= 0) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (true) {
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    // By the code, not the pid alone: a stopped child has not ended, and
    // macOS is reported to return one here despite WEXITED.
    if (r == 0) {
      return info.si_pid != 0 && (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED ||
                                  info.si_code == CLD_DUMPED);
    }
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
