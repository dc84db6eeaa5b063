#include "platform/crash_budget.h"

namespace tarnwick::platform {

bool CrashBudget::allow_reload(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < kMaxEnds;
}

}  // namespace tarnwick::platform
