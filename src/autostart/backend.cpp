#include "autostart/backend.h"

#include "autostart/login_item.h"

namespace tarnwick::autostart {
namespace {

// The facility is registered before anything can reach here; missing means
// the application was wired wrongly.
constexpr std::string_view kNoFacility = "开机自启动功能未注册到应用状态中";

}  // namespace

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

PlatformBackend::PlatformBackend(platform::App app) : app_(std::move(app)) {}

Result<Registration> PlatformBackend::registration() {
  auto item = app_ ? app_->state<LoginItem>() : nullptr;
  if (!item) return fail(std::string(kNoFacility));
  auto state = item->state();
  if (!state) return fail(state.error());
  return Registration{state->present, state->current, state->enabled};
}

Status PlatformBackend::enable() {
  auto item = app_ ? app_->state<LoginItem>() : nullptr;
  if (!item) return fail(std::string(kNoFacility));
  return item->enable();
}

Status PlatformBackend::disable() {
  auto item = app_ ? app_->state<LoginItem>() : nullptr;
  if (!item) return fail(std::string(kNoFacility));
  return item->disable();
}

}  // namespace tarnwick::autostart
