#include "supervisor/process/thread.h"

#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/thread_name.h"
#include "supervisor/process/signals.h"
#include "supervisor/process/stderr_line.h"

namespace tarnwick::supervisor {
namespace {

struct Named {
  const char* name;
  std::function<void()> body;
};

void* run_body(void* arg) {
  const std::unique_ptr<Named> named(static_cast<Named*>(arg));
  platform::name_this_thread(named->name);
  // A crash on this thread still reaches the handler that stops the server.
  AltSignalStack alt_stack;
  named->body();
  return nullptr;
}

}  // namespace

void spawn_detached(const char* name, std::function<void()> body) {
  // Detached from its first moment: a termination signal that ends the shell
  // right after the start finds no thread that someone still had to detach.
  auto owned = std::make_unique<Named>(Named{name, std::move(body)});
  pthread_attr_t attr;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    pthread_t thread;
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attr, run_body, owned.get()) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    write_stderr_line("failed to spawn thread");
    std::abort();
  }
  (void)owned.release();  // the thread owns it now
}

}  // namespace tarnwick::supervisor
