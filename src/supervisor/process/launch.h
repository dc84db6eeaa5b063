// Launching the server child.
#pragma once

#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {

// Main thread only. Spawns the server with both output streams on the
// reader, resets the state for the new child, starts its reader and monitor
// threads and reports it starting. A failure becomes the Failed state and is
// reported stopped, with the running server (if any) left alone.
void start_now(const Supervisor::Ptr& supervisor);

}  // namespace tarnwick::supervisor
