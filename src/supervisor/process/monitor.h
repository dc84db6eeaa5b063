// The per-child monitor thread: watches the current child until it ends or a
// newer generation takes over.
#pragma once

#include <cstdint>
#include <memory>

#include "supervisor/process/child_watch.h"
#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {

// Starts the detached monitor thread for `generation`; `watch` wakes it when
// the reader records an address. Any thread.
void spawn_monitor(const Supervisor::Ptr& supervisor, std::uint64_t generation,
                   std::shared_ptr<ChildWatch> watch);

// Exit handling for the child of `generation`: once the reader has reached
// the end of its output (or after Timing::output_grace), a delayed automatic
// restart, or the posted explanation of why the server stopped. Any thread
// (the monitor thread in the shell); it may block for that grace.
void on_child_exit(const Supervisor::Ptr& supervisor, std::uint64_t generation);

// Main thread only. The server answers: "运行中" (or the first-start texts
// while a setup link is known), reported running.
void on_running_now(const Supervisor::Ptr& supervisor);

}  // namespace tarnwick::supervisor
