// The console window and the Dock presence that follows it.
#pragma once

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Main thread. Restores from the Dock if minimised, shows and focuses; errors dropped.
void bring_console_to_front(const platform::WindowPtr& window);

// Main thread. The console window's event handler: its destruction takes the
// Dock icon away. A close request is not intercepted.
void handle_console_event(const platform::App& app, platform::WindowEvent event);

// Main thread. true: regular application with a Dock icon; false: accessory.
void sync_dock_presence(const platform::App& app, bool visible);

}  // namespace tarnwick::supervisor
