#include "supervisor/monitor.h"

#include <thread>
#include <utility>

#include "platform/process.h"
#include "supervisor/signals.h"
#include "supervisor/splash.h"
#include "supervisor/thread.h"

namespace tarnwick::supervisor {

// Interim monitor: it only notices that the child has ended and reaps it, so
// no exited server lingers as a zombie. The watchdog work extends this loop
// with the health probe, the listening time-out and exit handling with
// automatic restarts.
void spawn_monitor(const platform::App& app, const Supervisor::Ptr& supervisor,
                   std::uint64_t generation) {
  spawn_detached([app, supervisor, generation] {
    AltSignalStack alt_stack;
    enum class Pass { Running, Ended, Superseded };
    while (true) {
      std::this_thread::sleep_for(supervisor->timing().poll_interval);
      std::shared_ptr<platform::ChildProcess> ended;
      const Pass pass = supervisor->locked([&](Inner& in) {
        if (in.generation != generation) return Pass::Superseded;
        if (in.child && !in.child->has_exited()) return Pass::Running;
        // The child is gone but not reaped yet, so its pid cannot have been
        // reused: clear it for the signal handlers first, then reap.
        CHILD_PID.exchange(0);
        ended = std::exchange(in.child, nullptr);
        if (ended) {
          (void)ended->try_wait();
          ended->close_pipes();
        }
        return Pass::Ended;
      });
      if (pass == Pass::Running) continue;
      if (pass == Pass::Ended) update_ui(app, supervisor);
      return;
    }
  });
}

}  // namespace tarnwick::supervisor
