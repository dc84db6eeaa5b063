#include "supervisor/process/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "supervisor/process/inner.h"
#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {
namespace {

// Async-signal-safe: an atomic load and kill().
void kill_child_from_handler() {
  const std::int32_t pid = CHILD_PID.load(std::memory_order_relaxed);
  if (pid > 0) ::kill(pid, SIGKILL);
}

// The write end of the orderly-end watcher's pipe, -1 while there is none.
std::atomic<int> orderly_end_fd{-1};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// Async-signal-safe. Kills the server, then hands the end to the watcher the
// first time; a second signal, or no watcher, ends the process here.
void terminate_from_handler() {
  kill_child_from_handler();
  const int fd = orderly_end_fd.load();
  if (fd < 0 || ending.exchange(true)) ::_exit(0);
  const char byte = 1;
  if (::write(fd, &byte, 1) != 1) ::_exit(0);
}

// Whether a launch is between spawn and publish; its end then terminates.
enum : std::int32_t { kNoLaunch = 0, kLaunching = 1, kTerminationDue = 2 };
std::atomic<std::int32_t> launch_state{kNoLaunch};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "used in a signal handler");

// True when the launch under way takes the termination over.
bool defer_to_launch() {
  std::int32_t state = launch_state.load();
  while (state != kNoLaunch) {
    if (state == kTerminationDue) return true;
    if (launch_state.compare_exchange_weak(state, kTerminationDue)) return true;
  }
  return false;
}

void on_termination_signal(int) {
  if (defer_to_launch()) return;
  terminate_from_handler();
}

void on_crash_signal(int sig) {
  kill_child_from_handler();
  // SA_RESETHAND already restored the default action and SA_NODEFER lets the
  // raise through at once, so the shell dies exactly as it would have.
  ::raise(sig);
}

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  kill_child_from_handler();
  // The runtime's own handler names the exception, then aborts.
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

DeferTermination::DeferTermination() {
  sigset_t termination;
  sigemptyset(&termination);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, sig);
  ::pthread_sigmask(SIG_BLOCK, &termination, &previous_mask_);
  launch_state.store(kLaunching);
}

DeferTermination::~DeferTermination() {
  // CHILD_PID names the new server by now (or still nothing, after a failed spawn).
  if (launch_state.exchange(kNoLaunch) == kTerminationDue) terminate_from_handler();
  // One that came to this thread meanwhile is delivered here, and finds the pid.
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

AltSignalStack::AltSignalStack() {
  const std::size_t size = std::max<std::size_t>(64 * 1024, SIGSTKSZ);
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, size);
    return;
  }
  memory_ = memory;
  size_ = size;
}

AltSignalStack::~AltSignalStack() {
  if (!memory_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(memory_, size_);
}

bool termination_under_way() { return ending.load(); }

Status end_orderly_on_termination(std::function<void()> begin, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return fail(failure_text("创建信号管道", platform::OsError(errno).text()));
  }
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  try {
    std::thread([read_fd = fds[0], begin = std::move(begin), limit] {
      char byte = 0;
      while (::read(read_fd, &byte, 1) < 0 && errno == EINTR) {
      }
      if (begin) begin();
      std::this_thread::sleep_for(limit);
      // Should a server have been started meanwhile, it goes too.
      kill_child_from_handler();
      ::_exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(failure_text("启动信号监视线程", e.what()));
  }
  orderly_end_fd.store(fds[1]);
  return ok();
}

void install_signal_handlers() {
  ::signal(SIGTERM, on_termination_signal);
  ::signal(SIGINT, on_termination_signal);
  ::signal(SIGHUP, on_termination_signal);

  // Lives as long as the process: the main thread never gives it up.
  static AltSignalStack* main_stack = new AltSignalStack();
  (void)main_stack;

  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &crash, nullptr);

  std::terminate_handler previous = std::set_terminate(on_terminate);
  if (previous != on_terminate) previous_terminate = previous;
}

}  // namespace tarnwick::supervisor
