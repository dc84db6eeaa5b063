#include "console_rules/crash_budget.h"

namespace tarnwick::console_rules {

bool CrashBudget::allow_reload(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < kMaxEnds;
}

}  // namespace tarnwick::console_rules
