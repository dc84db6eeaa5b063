// Dock presence: the application's activation policy. One file per platform
// implements it (activation_mac.mm, activation_linux.cpp).
#pragma once

#include "platform/result.h"
#include "platform/shell.h"

namespace tarnwick::platform::qt {

// Regular: Dock icon and menu bar; accessory: neither. Succeeds and does
// nothing where there is no Dock. REQUIRES: main thread.
Status apply_activation_policy(ActivationPolicy policy);

}  // namespace tarnwick::platform::qt
