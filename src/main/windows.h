// The fatal window (the shell cannot set itself up) and the notice window
// (a desktop switch did not take effect).
#pragma once

#include <string>

#include "platform/shell.h"

namespace tarnwick::app {

inline constexpr std::string_view kFatalStatus = "启动失败";

// Main thread only. Shows `message` under "启动失败" in a window labelled "splash".
void show_fatal(const platform::App& app, const std::string& message);

// Main thread only. Shows text and hint in the one window labelled "notice".
void show_notice(const platform::App& app, const std::string& text, const std::string& hint);

}  // namespace tarnwick::app
