#include "support/fake_backend.h"

namespace tarnwick::testing {

Result<autostart::Registration> FakeBackend::registration() {
  if (on_call) on_call();
  ++queries;
  if (fail_is_enabled && queries >= fail_is_enabled_from) {
    return fail(*fail_is_enabled);
  }
  bool enabled = registered && !switched_off;
  if (changed_ && report_opposite_after_change) enabled = !enabled;
  return autostart::Registration{registered, registered && !stale && !switched_off, enabled,
                                 registered && switched_off};
}

Status FakeBackend::change(bool to, const std::optional<std::string>& failure) {
  if (on_call) on_call();
  ++(to ? enables : disables);
  changes.push_back(to);
  if (failure) {
    if (flip_despite_failure) registered = to;
    return fail(*failure);
  }
  registered = to;
  stale = switched_off = false;
  changed_ = true;
  return ok();
}

}  // namespace tarnwick::testing
