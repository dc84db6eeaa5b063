#include "support/fake_backend.h"

namespace tarnwick::testing {

platform::Result<bool> FakeBackend::is_enabled() {
  if (on_call) on_call();
  ++is_enabled_calls;
  if (fail_is_enabled && is_enabled_calls >= fail_is_enabled_from) {
    return platform::fail(*fail_is_enabled);
  }
  return changed_ && report_opposite_after_change ? !registered : registered;
}

platform::Status FakeBackend::change(bool to, const std::optional<std::string>& failure) {
  if (on_call) on_call();
  ++(to ? enables : disables);
  changes.push_back(to);
  if (failure) {
    if (flip_despite_failure) registered = to;
    return platform::fail(*failure);
  }
  registered = to;
  changed_ = true;
  return platform::ok();
}

}  // namespace tarnwick::testing
