#include "autostart/backend.h"

#include "platform/login_item.h"

namespace tarnwick::autostart {
namespace {

// The facility is registered before anything can reach here; missing means
// the application was wired wrongly.
constexpr std::string_view kNoFacility = "开机自启动功能未注册到应用状态中";

}  // namespace

platform::Status Backend::set(bool wanted) {
  auto current = is_enabled();
  if (!current) return platform::fail(current.error());
  if (*current == wanted) return platform::ok();
  return wanted ? enable() : disable();
}

PlatformBackend::PlatformBackend(platform::App app) : app_(std::move(app)) {}

platform::Result<bool> PlatformBackend::is_enabled() {
  auto item = app_ ? app_->state<platform::LoginItem>() : nullptr;
  if (!item) return platform::fail(std::string(kNoFacility));
  return item->is_enabled();
}

platform::Status PlatformBackend::enable() {
  auto item = app_ ? app_->state<platform::LoginItem>() : nullptr;
  if (!item) return platform::fail(std::string(kNoFacility));
  return item->enable();
}

platform::Status PlatformBackend::disable() {
  auto item = app_ ? app_->state<platform::LoginItem>() : nullptr;
  if (!item) return platform::fail(std::string(kNoFacility));
  return item->disable();
}

}  // namespace tarnwick::autostart
