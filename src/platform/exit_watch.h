// Watching another process end, for an event loop that polls descriptors.
#pragma once

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace tarnwick::platform {

// A close-on-exec descriptor that becomes readable once process `pid` has
// ended, reaped or not: a pidfd on Linux, a kqueue watching the process's
// exit on macOS. Empty when the process is already gone or the system cannot
// watch it. Any thread.
UniqueFd watch_process_exit(pid_t pid);

}  // namespace tarnwick::platform
