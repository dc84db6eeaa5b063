// How often the console reloads by itself after its renderer died. Plain
// value, no toolkit; one owner at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tarnwick::console_rules {

// Two abnormal ends within a minute are reloaded; the third stops the
// reloading, since a page that keeps killing its renderer would otherwise
// loop for ever.
class CrashBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEnds = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records an abnormal end at `now`: whether the console may reload by itself.
  bool allow_reload(Clock::time_point now);
  // After the user asked for a reload: earlier ends no longer count.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace tarnwick::console_rules
