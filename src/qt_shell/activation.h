// Dock presence: the application's activation policy. One file per platform
// implements it (activation_mac.mm, activation_linux.cpp).
#pragma once

#include "base/result.h"
#include "platform/shell.h"

namespace tarnwick::qt_shell {

// Regular: Dock icon and menu bar; accessory: neither. Succeeds and does
// nothing where there is no Dock. REQUIRES: main thread.
Status apply_activation_policy(platform::ActivationPolicy policy);

}  // namespace tarnwick::qt_shell
