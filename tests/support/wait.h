// Waiting in tests. A test waits for the event it means: for the machine's own
// steps (a window, a tray, a page, a process's start or end) as long as a busy
// machine may need, with one patience for all of them; for a behaviour that
// has a time of its own (a time-out, a back-off), that time.
#pragma once

#include <chrono>
#include <ctime>
#include <utility>

namespace tarnwick::testing {

// Polls `pred` every 50 ms until it holds or `timeout` passes.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec ts {
      0, 50'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

// How long a test waits for one step of the machine: 60 s, multiplied by
// TARNWICK_TEST_WAIT_SCALE when that is a number above 0 (a slower machine, a
// sanitizer build). Only a fault waits this long: what works answers sooner.
std::chrono::milliseconds patience();

// For a behaviour with a time of its own (a time-out, a once-a-second limit):
// returns once `moment` has passed. Not for the machine's own steps.
void wait_past(std::chrono::steady_clock::time_point moment);

// wait_until with the machine's patience.
template <class Pred>
bool eventually(Pred pred) {
  return wait_until(std::move(pred), patience());
}

}  // namespace tarnwick::testing
