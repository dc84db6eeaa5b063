// The application icon as raw pixels: window icon, tray image, notifications.
#pragma once

#include <vector>

#include "platform/shell.h"

namespace tarnwick::platform {

// Straight (non-premultiplied) RGBA, rows top to bottom.

// The sizes panels ask for, in pixels: the icon theme's usual ones and
// twice the small ones for a 2x display.
inline constexpr unsigned kAppIconSizes[] = {16, 22, 24, 32, 48, 64};

// The application icon at every one of kAppIconSizes, smallest first; each
// is drawn at its own size. Any thread.
std::vector<Rgba> app_icon_images();

// The 32 x 32 one of them (4096 bytes). Any thread.
Rgba app_icon_rgba();

}  // namespace tarnwick::platform
