// A launch-at-login registration held in memory, with failures on demand.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "autostart/backend.h"

namespace tarnwick::testing {

class FakeBackend final : public autostart::Backend {
 public:
  explicit FakeBackend(bool registered = false) : registered(registered) {}

  // An entry of ours is there.
  bool registered = false;
  // It is not what enable() writes now (an older copy, an edited one).
  bool stale = false;
  // It is there but tells the system not to start it.
  bool switched_off = false;
  // The facility's error texts; nothing means the call succeeds.
  std::optional<std::string> fail_is_enabled, fail_enable, fail_disable;
  // Queries fail (with fail_is_enabled) from this call on, 1-based.
  int fail_is_enabled_from = 1;
  // A refused change that still changed the system.
  bool flip_despite_failure = false;
  // After a change, the system reports the state it was not asked for.
  bool report_opposite_after_change = false;
  // Called first in every call, e.g. to record the thread.
  std::function<void()> on_call;

  int queries = 0, enables = 0, disables = 0;
  // Every change asked for, in order: true for enable, false for disable.
  std::vector<bool> changes;

  Result<autostart::Registration> registration() override;
  Status enable() override { return change(true, fail_enable); }
  Status disable() override { return change(false, fail_disable); }

 private:
  Status change(bool to, const std::optional<std::string>& failure);
  bool changed_ = false;
};

}  // namespace tarnwick::testing
