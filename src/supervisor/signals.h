// Signal handling that keeps the server from outliving the shell.
#pragma once

#include <signal.h>

#include <cstddef>

namespace tarnwick::supervisor {

// Main thread, first thing in main, before any other thread exists. SIGTERM, SIGINT and SIGHUP kill
// the server child and end the shell at once with status 0. A crash of the shell (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, an uncaught exception) kills the server, then lets
// the shell die as it would have. Also gives the calling thread an alternate
// signal stack, so a stack overflow still reaches the crash handler.
void install_signal_handlers();

// Holds SIGTERM, SIGINT and SIGHUP back from a server's spawn until its pid is
// published in CHILD_PID, so the handler never ends the shell while a server
// it cannot name yet is running: blocked on this thread, and deferred to the
// end of the scope when another thread takes one. A signal that came meanwhile
// then kills the published server and ends the shell with status 0, as the
// handler would have. REQUIRES: one at a time, created and destroyed on the
// same thread (the main thread, which launches).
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
