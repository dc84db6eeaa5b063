// Signal handling that keeps the server from outliving the shell.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/result.h"

namespace tarnwick::supervisor {

// Main thread, first thing in main, before any other thread exists. SIGTERM, SIGINT and SIGHUP kill
// the server child and end the shell at once with status 0 (in order, within a
// limit, once end_orderly_on_termination is set up). A crash of the shell (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, an uncaught exception) kills the server, then lets
// the shell die as it would have. Also gives the calling thread an alternate
// signal stack, so a stack overflow still reaches the crash handler.
void install_signal_handlers();

// Main thread, once the application exists. From then on a termination signal
// still kills the server at once, but the shell ends in order: `begin` is
// called on a watcher thread (it should ask the application to exit with
// status 0, which writes out what the shell keeps), and `limit` later the
// process ends with status 0 whatever the application is doing. A second
// termination signal ends it at once. Fails when the watcher cannot be set up;
// termination then stays immediate.
Status end_orderly_on_termination(std::function<void()> begin, std::chrono::milliseconds limit);

// Any thread. Whether a termination signal has come and the shell is ending:
// the server it killed is then no crash to restart, nor is a new one started.
bool termination_under_way();

// Holds SIGTERM, SIGINT and SIGHUP back from a server's spawn until its pid is
// published in CHILD_PID, so the handler never ends the shell while a server
// it cannot name yet is running: blocked on this thread, and deferred to the
// end of the scope when another thread takes one. A signal that came meanwhile
// then kills the published server and ends the shell as the handler would have
// (in order, once end_orderly_on_termination is set up). REQUIRES: one at a time, created and
// destroyed on the same thread (the main thread, which launches).
class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

 private:
  sigset_t previous_mask_;
};

// An alternate signal stack for the current thread while the object lives;
// threads of the supervisor hold one so a stack overflow on them is handled too.
// REQUIRES: created and destroyed on the same thread.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarnwick::supervisor
