// The application icon as raw pixels: default window icon and tray image.
#pragma once

#include "platform/shell.h"

namespace tarnwick::platform {

// 32 x 32, straight (non-premultiplied) RGBA, rows top to bottom: 4096 bytes.
// Any thread.
Rgba app_icon_rgba();

}  // namespace tarnwick::platform
