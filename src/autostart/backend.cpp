#include "autostart/backend.h"

#include "autostart/login_item.h"

namespace tarnwick::autostart {
namespace {

// The facility is registered before anything can reach here; missing means
// the application was wired wrongly.
constexpr std::string_view kNoFacility = "开机自启动功能未注册到应用状态中";

}  // namespace

tarnwick::Result<bool> Backend::is_enabled() {
  auto now = registration();
  if (!now) return tarnwick::fail(now.error());
  return now->enabled;
}

tarnwick::Result<bool> Backend::set(bool wanted) {
  auto now = registration();
  if (!now) return tarnwick::fail(now.error());
  // On: an entry that is current but does not run (a launch agent the user
  // disallowed) is written again, so the system's refusal is heard.
  const bool needed = wanted ? !(now->current && now->enabled) : now->present;
  if (!needed) return now->enabled;
  if (auto changed = wanted ? enable() : disable(); !changed) {
    return tarnwick::fail(changed.error());
  }
  return now->enabled;
}

PlatformBackend::PlatformBackend(platform::App app) : app_(std::move(app)) {}

tarnwick::Result<Registration> PlatformBackend::registration() {
  auto item = app_ ? app_->state<tarnwick::autostart::LoginItem>() : nullptr;
  if (!item) return tarnwick::fail(std::string(kNoFacility));
  auto state = item->state();
  if (!state) return tarnwick::fail(state.error());
  return Registration{state->present, state->current, state->enabled};
}

tarnwick::Status PlatformBackend::enable() {
  auto item = app_ ? app_->state<tarnwick::autostart::LoginItem>() : nullptr;
  if (!item) return tarnwick::fail(std::string(kNoFacility));
  return item->enable();
}

tarnwick::Status PlatformBackend::disable() {
  auto item = app_ ? app_->state<tarnwick::autostart::LoginItem>() : nullptr;
  if (!item) return tarnwick::fail(std::string(kNoFacility));
  return item->disable();
}

}  // namespace tarnwick::autostart
