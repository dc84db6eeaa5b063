#include "platform/result.h"
#include "supervisor/console.h"

namespace tarnwick::supervisor {

void sync_dock_presence(const platform::App& app, bool visible) {
  auto policy =
      visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  if (auto status = app->set_activation_policy(policy); !status) {
    write_stderr_line(platform::failure_text("切换 Dock 图标形态", status.error()));
  }
}

}  // namespace tarnwick::supervisor
