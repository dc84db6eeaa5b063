// The console window and the Dock presence that follows it.
#pragma once

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

inline constexpr std::string_view kConsoleLabel = "main";

// Main thread. Asks the console window to close, when there is one.
void close_console(const platform::App& app);

// Main thread. Restores from the Dock if minimised, shows and focuses; errors dropped.
void bring_console_to_front(const platform::WindowPtr& window);

// Main thread. The console window's event handler: its destruction takes the
// Dock icon away. A close request is not intercepted.
void handle_console_event(const platform::App& app, platform::WindowEvent event);

// Main thread. true: regular application with a Dock icon; false: accessory.
void sync_dock_presence(const platform::App& app, bool visible);

}  // namespace tarnwick::supervisor
