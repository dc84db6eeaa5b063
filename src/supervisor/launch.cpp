// Launching and stopping the server child, and the signal handlers that make
// sure it never outlives the shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/text.h"
#include "supervisor/console.h"
#include "supervisor/monitor.h"
#include "supervisor/reader.h"
#include "supervisor/signals.h"
#include "supervisor/splash.h"
#include "supervisor/supervisor.h"
#include "supervisor/thread.h"

namespace tarnwick::supervisor {

using platform::ChildProcess;
using platform::UniqueFd;

// ---------------------------------------------------------------- threads

void spawn_detached(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      // A crash on this thread still reaches the handler that stops the server.
      AltSignalStack alt_stack;
      body();
    }).detach();
  } catch (const std::system_error&) {
    write_stderr_line("failed to spawn thread");
    std::abort();
  }
}

// ---------------------------------------------------------------- signals

namespace {

// Async-signal-safe: an atomic load and kill().
void kill_child_from_handler() {
  const std::int32_t pid = CHILD_PID.load(std::memory_order_relaxed);
  if (pid > 0) ::kill(pid, SIGKILL);
}

void on_termination_signal(int) {
  kill_child_from_handler();
  ::_exit(0);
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

// ---------------------------------------------------------------- posting operations

namespace {

void restart_body(const platform::App& app, const Supervisor::Ptr& s) {
  s->kill_child();
  s->locked([](Inner& in) { in.restarts = 0; });
  s->start_now(app);
}

}  // namespace

void Supervisor::start(const platform::App& app) {
  dispatch(app, [](const platform::App& a, const Ptr& s) { s->start_now(a); });
}

void Supervisor::restart(const platform::App& app) { dispatch(app, restart_body); }

void Supervisor::restart_from_event(const platform::App& app, std::uint64_t generation) {
  dispatch(app, [generation](const platform::App& a, const Ptr& s) {
    if (s->generation() != generation) return;
    restart_body(a, s);
  });
}

void Supervisor::start_if_current(const platform::App& app, std::uint64_t generation) {
  dispatch(app, [generation](const platform::App& a, const Ptr& s) {
    if (s->generation() != generation) return;
    s->start_now(a);
  });
}

// ---------------------------------------------------------------- start_now / kill_child

void Supervisor::start_now(const platform::App& app) {
  const Ptr self = shared_from_this();

  close_console(app);
  if (!config_.start_hidden) ensure_splash(app, self);

  const std::filesystem::path log = log_path();

  const auto failed = [&](Failure kind, std::string detail) {
    set_state(Phase::Failed, "启动失败", std::move(detail));
    set_failure(kind);
    show_status(app, self);
  };

  if (!executable_) return failed(Failure::MissingExecutable, executable_.error());
  const std::filesystem::path& exe = *executable_;

  UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!log_fd) {
    const int err = errno;
    return failed(Failure::SpawnRefused,
                  platform::failure_text("打开日志", log, platform::errno_text(err)));
  }
  UniqueFd stderr_fd(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!stderr_fd) {
    const int err = errno;
    return failed(Failure::SpawnRefused,
                  platform::failure_text("复制日志句柄", platform::errno_text(err)));
  }

  const std::string args[] = {config_.data_root.native(), "--mode", "desktop"};
  auto spawned = ChildProcess::spawn(exe, args, stderr_fd.get());
  if (!spawned) {
    const auto& err = spawned.error();
    const Failure kind = err.not_found()           ? Failure::MissingExecutable
                         : err.permission_denied() ? Failure::NotExecutable
                                                   : Failure::SpawnRefused;
    return failed(kind, platform::failure_text("启动", exe, err.text()));
  }

  log_fd.reset();
  stderr_fd.reset();
  UniqueFd out = spawned->take_stdout();
  auto child = std::make_shared<ChildProcess>(std::move(*spawned));

  std::shared_ptr<ChildProcess> replaced;
  const std::uint64_t generation = locked([&](Inner& in) {
    in.generation += 1;
    in.phase = Phase::Starting;
    in.status = std::string(kInitialStatus);
    in.detail.reset();
    in.bootstrap_url.reset();
    in.login_url.reset();
    in.addr.reset();
    in.bind_failure.reset();
    in.failure.reset();
    // Callers empty it with kill_child first; should one not have, the old
    // handle is dropped below, which kills and reaps that server.
    replaced = std::exchange(in.child, child);
    // Under the lock with the child it names, so a kill of the current child
    // on another thread never clears it for a server it did not stop.
    CHILD_PID.exchange(static_cast<std::int32_t>(child->pid()));
    in.started_at = std::chrono::steady_clock::now();
    return in.generation;
  });
  replaced.reset();

  if (out) spawn_reader(app, log, self, generation, std::move(out));
  update_ui(app, self);
  spawn_monitor(app, self, generation);
}

namespace {

void kill_locked(Inner& in) {
  in.generation += 1;
  in.addr.reset();
  in.bootstrap_url.reset();
  in.login_url.reset();
  std::shared_ptr<ChildProcess> child = std::exchange(in.child, nullptr);
  if (!child) {
    CHILD_PID.exchange(0);
    return;
  }
  child->kill();
  // Cleared after the kill, so a termination signal in between still finds
  // the server, and before the reap, so it never names a recycled pid.
  CHILD_PID.exchange(0);
  (void)child->wait();
  child->close_pipes();
}

}  // namespace

void Supervisor::kill_child() { locked(kill_locked); }

std::optional<std::uint64_t> Supervisor::kill_child_if_current(std::uint64_t generation) {
  return locked([generation](Inner& in) -> std::optional<std::uint64_t> {
    if (in.generation != generation) return std::nullopt;
    kill_locked(in);
    return in.generation;
  });
}

}  // namespace tarnwick::supervisor
