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

// The mark alone for the macOS menu bar: 36 x 36 (18 points at twice the
// density), black, the shape in alpha only, to be shown as a template image
// that the system draws in the bar's colour. Any thread.
Rgba tray_template_rgba();

// What the tray shows: the template on macOS, whose menu bar changes between
// light and dark; the coloured application icon at every size elsewhere.
#ifdef __APPLE__
inline constexpr bool kTrayIconIsTemplate = true;
#else
inline constexpr bool kTrayIconIsTemplate = false;
#endif
// Any thread.
std::vector<Rgba> tray_icon_images();

}  // namespace tarnwick::platform
