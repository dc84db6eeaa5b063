// The primary's side of the single-instance socket: binding it under the
// lock, and the listener thread's loop.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/unique_fd.h"
#include "single_instance/wire.h"

namespace tarnwick::single_instance {

struct BoundSocket {
  platform::UniqueFd listener;  // non-blocking
  dev_t dev = 0;                // identity of the socket file, to remove only our own
  ino_t ino = 0;
};

// Takes the exclusive lock on `lock_fd` without waiting, then replaces
// whatever is at `socket_path` with a listening socket. Nothing when another
// process holds the lock; the lock is released again on failure. Any thread.
Result<std::optional<BoundSocket>> become_primary(int lock_fd, const std::string& socket_path,
                                                  const sockaddr_un& addr);

// Accepts connections of this user on `listen_fd`, reads one frame from each
// and acknowledges it, and calls `handler` with every launch, one at a time.
// Returns once `wake_fd` turns readable (or poll fails). Runs on the calling
// thread, the listener thread.
void serve_second_launches(int listen_fd, int wake_fd,
                           const std::function<void(SecondLaunch)>& handler);

}  // namespace tarnwick::single_instance
