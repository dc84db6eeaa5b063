// What the reader thread of one server child tells the monitor thread of the
// same child: that an address was announced, and that the output has ended.
#pragma once

#include <chrono>
#include <condition_variable>

#include "base/mutex.h"

namespace tarnwick::supervisor {

// One per launch, shared by its reader and monitor. Any thread.
class ChildWatch {
 public:
  // The reader recorded a listening address: the monitor's next pass (and
  // with it the first health probe) comes at once instead of at the tick.
  void address_announced() EXCLUDES(mutex_);
  // The reader has read the server's output to its end, or stopped reading.
  void output_ended() EXCLUDES(mutex_);

  // The monitor's sleep between passes: `interval`, or until an address is
  // announced, whichever comes first (an announcement made while no one
  // waited ends the next wait at once).
  void wait_for_pass(std::chrono::milliseconds interval) EXCLUDES(mutex_);
  // Until the output has ended, at most `limit`; whether it has.
  bool wait_for_output_end(std::chrono::milliseconds limit) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;
  bool announced_ GUARDED_BY(mutex_) = false;
  bool ended_ GUARDED_BY(mutex_) = false;
};

}  // namespace tarnwick::supervisor
