// Dock presence on macOS (NSApp activation policy).
#pragma once

namespace tarnwick::platform::qt::mac {

// Regular: Dock icon and menu bar; accessory: neither. False when AppKit refuses.
bool set_activation_policy(bool regular);

}  // namespace tarnwick::platform::qt::mac
