// A pipe for the shell's own use, never inherited by a child it spawns.
#pragma once

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tarnwick::platform {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec (atomically where pipe2 exists), and non-blocking
// when asked. The error is the errno of the failed call. Any thread.
OsResult<Pipe> make_pipe(bool nonblocking = false);

}  // namespace tarnwick::platform
