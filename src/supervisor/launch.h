// Launching and stopping the server child.
#pragma once

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Main thread only. Closes the console, spawns the server with its standard
// error on tarnwick.log, resets the state for the new child and starts its
// reader and monitor threads. A failure becomes the Failed state and is shown
// on the splash, with the running server (if any) left alone.
void start_now(const platform::App& app, const Supervisor::Ptr& supervisor);

// Bumps the generation, forgets the announced links and address, and kills,
// reaps and closes the child. Blocks until the child has ended (SIGKILL keeps
// that short).
// REQUIRES: the supervisor's lock: pass it to Supervisor::locked.
void kill_child_locked(Inner& in);

}  // namespace tarnwick::supervisor
