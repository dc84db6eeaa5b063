// The event loop as seen from any thread.
#pragma once

#include <functional>
#include <thread>

#include "base/mutex.h"
#include "base/result.h"

class QObject;

namespace tarnwick::qt_shell {

// Closures are queued to a context object on the main thread until the loop is gone.
class MainLoop {
 public:
  // The calling thread is the main thread from now on.
  explicit MainLoop(QObject* context);

  // Thread-safe.
  bool on_main_thread() const;

  // Queues `task` on the main thread, even when called there. Thread-safe;
  // fails once the loop is gone.
  Status post(std::function<void()> task) EXCLUDES(mutex_);

  // Runs `task` at once on the main thread, else queues it there. Thread-safe.
  Status run_or_post(std::function<void()> task) EXCLUDES(mutex_);

  // From now on nothing can be posted. Main thread only.
  void shut_down() EXCLUDES(mutex_);

 private:
  const std::thread::id main_;
  Mutex mutex_;
  QObject* context_ GUARDED_BY(mutex_);
};

// Deletes a Qt object on the main thread, whichever thread drops the last
// handle. Thread-safe.
void delete_on_main(MainLoop& loop, QObject* object);

}  // namespace tarnwick::qt_shell
