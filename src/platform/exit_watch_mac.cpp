#include <sys/event.h>

#include "platform/exit_watch.h"
#include "platform/fd_flags.h"

namespace tarnwick::platform {

UniqueFd watch_process_exit(pid_t pid) {
  if (pid <= 0) return {};
  UniqueFd queue(::kqueue());
  if (!queue) return {};
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(queue.get(), &change, 1, nullptr, 0, nullptr) != 0) return {};
  // A kqueue descriptor is readable while an event waits in it.
  (void)set_close_on_exec(queue.get());
  return queue;
}

}  // namespace tarnwick::platform
