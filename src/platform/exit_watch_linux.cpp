#include <sys/syscall.h>
#include <unistd.h>

#include "platform/exit_watch.h"

namespace tarnwick::platform {

UniqueFd watch_process_exit(pid_t pid) {
  if (pid <= 0) return {};
  // pidfd descriptors are always close-on-exec.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace tarnwick::platform
