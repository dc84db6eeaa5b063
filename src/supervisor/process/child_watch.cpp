#include "supervisor/process/child_watch.h"

namespace tarnwick::supervisor {

using Clock = std::chrono::steady_clock;

void ChildWatch::address_announced() {
  {
    MutexLock lock(mutex_);
    announced_ = true;
  }
  changed_.notify_all();
}

void ChildWatch::output_ended() {
  {
    MutexLock lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void ChildWatch::wait_for_pass(std::chrono::milliseconds interval) {
  const auto until = Clock::now() + interval;
  MutexLock lock(mutex_);
  while (!announced_ && changed_.wait_until(mutex_, until) == std::cv_status::no_timeout) {
  }
  announced_ = false;
}

bool ChildWatch::wait_for_output_end(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  MutexLock lock(mutex_);
  while (!ended_ && changed_.wait_until(mutex_, until) == std::cv_status::no_timeout) {
  }
  return ended_;
}

}  // namespace tarnwick::supervisor
