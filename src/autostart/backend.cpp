#include "autostart/backend.h"

namespace tarnwick::autostart {

Result<bool> Backend::is_enabled() {
  auto now = registration();
  if (!now) return fail(now.error());
  return now->enabled;
}

Result<bool> Backend::set(bool wanted) {
  auto now = registration();
  if (!now) return fail(now.error());
  // On: an entry that is current but does not run (a launch agent the user
  // disallowed) is written again, so the system's refusal is heard.
  const bool needed = wanted ? !(now->current && now->enabled) : now->present;
  if (!needed) return now->enabled;
  if (auto changed = wanted ? enable() : disable(); !changed) {
    return fail(changed.error());
  }
  return now->enabled;
}

}  // namespace tarnwick::autostart
