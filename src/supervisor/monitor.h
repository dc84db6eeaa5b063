// The per-child monitor thread: watches the current child until it ends or a
// newer generation takes over.
#pragma once

#include <cstdint>

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Starts the detached monitor thread for `generation`. Any thread.
void spawn_monitor(const platform::App& app, const Supervisor::Ptr& supervisor,
                   std::uint64_t generation);

// Exit handling for the child of `generation`: a delayed automatic restart,
// or the posted explanation of why the server stopped. Any thread (the
// monitor thread in the shell).
void on_child_exit(const platform::App& app, const Supervisor::Ptr& supervisor,
                   std::uint64_t generation);

}  // namespace tarnwick::supervisor
