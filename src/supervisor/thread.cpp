#include "supervisor/thread.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "supervisor/signals.h"
#include "supervisor/stderr_line.h"

namespace tarnwick::supervisor {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      // A crash on this thread still reaches the handler that stops the server.
      AltSignalStack alt_stack;
      body();
    }).detach();
  } catch (const std::system_error&) {
    write_stderr_line("failed to spawn thread");
    std::abort();
  }
}

}  // namespace tarnwick::supervisor
