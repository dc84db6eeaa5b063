// Deadlines of the single-instance hand-over, as poll time-outs.
#pragma once

#include <algorithm>
#include <chrono>

namespace tarnwick::single_instance {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up: 0 once it has passed, at
// most a minute. Any thread.
inline int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace tarnwick::single_instance
