// Detached worker threads of the supervisor.
#pragma once

#include <functional>

namespace tarnwick::supervisor {

// Runs `body` on a new detached thread named `name` (at most 15 bytes), with
// its own stack for the crash handlers (a stack overflow still stops the
// server). The supervisor cannot work without its threads, so a refusal ends
// the shell with "failed to spawn thread". Any thread.
void spawn_detached(const char* name, std::function<void()> body);

}  // namespace tarnwick::supervisor
