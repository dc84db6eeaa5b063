// The fatal window (the shell cannot set itself up) and the notice window
// (a desktop switch did not take effect).
#pragma once

#include <string>

#include "platform/shell.h"

namespace tarnwick::app {

inline constexpr std::string_view kFatalHeadline = "启动失败";

// Main thread only. Shows `message` under "启动失败" in a window labelled
// "splash". False when the window could not be built.
bool show_fatal(const platform::App& app, const std::string& message);

// Main thread only. Shows text and hint in the one window labelled "notice",
// restored and brought to the front when it is already open. Closing it never ends
// the shell: it does not count for the exit request.
void show_notice(const platform::App& app, const std::string& text, const std::string& hint);

}  // namespace tarnwick::app
