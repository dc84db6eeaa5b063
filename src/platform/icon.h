// The application icon as raw pixels: default window icon and tray image.
#pragma once

#include "platform/shell.h"

namespace tarnwick::platform {

// 32 x 32, straight (non-premultiplied) RGBA, rows top to bottom: 4096 bytes.
// Any thread.
Rgba app_icon_rgba();

// The mark alone for the macOS menu bar: 36 x 36 (18 points at twice the
// density), black, the shape in alpha only, to be shown as a template image
// that the system draws in the bar's colour. Any thread.
Rgba tray_template_rgba();

// What the tray shows: the template on macOS, whose menu bar changes between
// light and dark; the coloured application icon elsewhere.
#ifdef __APPLE__
inline constexpr bool kTrayIconIsTemplate = true;
#else
inline constexpr bool kTrayIconIsTemplate = false;
#endif
// Any thread.
Rgba tray_icon_rgba();

}  // namespace tarnwick::platform
