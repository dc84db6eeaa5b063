// Launch at login behind an interface, so Settings holds no platform detail.
//
// Any thread. REQUIRES: one call at a time: enable and disable replace the
// same file. Settings makes every call from its changes, on the main thread.
#pragma once

#include "platform/shell.h"

namespace tarnwick::autostart {

class Backend {
 public:
  virtual ~Backend() = default;

  // Whether the shell is registered to launch at login, as the system says now.
  virtual platform::Result<bool> is_enabled() = 0;
  virtual platform::Status enable() = 0;
  virtual platform::Status disable() = 0;

  // Brings the registration to `wanted`, touching it only when it differs.
  // Errors are passed on unchanged.
  platform::Status set(bool wanted);
};

// Hands every call to the platform::LoginItem registered in the application's
// state, looked up afresh each time.
class PlatformBackend final : public Backend {
 public:
  explicit PlatformBackend(platform::App app);

  platform::Result<bool> is_enabled() override;
  platform::Status enable() override;
  platform::Status disable() override;

 private:
  platform::App app_;
};

}  // namespace tarnwick::autostart
