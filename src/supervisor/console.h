// The console window, the automatic administrator login in it, and the Dock
// presence that follows it.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Main thread only. The server answers: "运行中" (or the first-start texts
// while a setup link is known), then the console unless started hidden.
void on_running_now(const platform::App& app, const Supervisor::Ptr& supervisor);

// Main thread only. Brings an open console to the front, or opens one on the
// first address the server announced; what prevents it is shown on the splash.
void open_console_now(const platform::App& app, const Supervisor::Ptr& supervisor);

// Main thread only. Sends an open console to the login link (or opens the
// console); without a link the splash says it is not ready.
void admin_login_now(const platform::App& app, const Supervisor::Ptr& supervisor);

// Any thread. Asks every console window (the console and the windows its
// pages opened) to close, on the shell's own account (so their closing never
// ends the shell, and no page is asked); whether there was one.
bool close_console(const platform::App& app, const Supervisor::Ptr& supervisor);

// Any thread. The same for a restart: the console opens again once the new
// server runs, even in a shell started hidden.
void close_console_for_restart(const platform::App& app, const Supervisor::Ptr& supervisor);

// Any thread. The console windows open now, the console first.
std::vector<platform::ConsoleWindowPtr> console_windows(const platform::App& app,
                                                        const Supervisor::Ptr& supervisor);

// Main thread only. The event handler of the console window labelled
// `label`: its destruction takes the Dock icon away unless another console
// window is open (and ends a close of the shell's own, with a supervisor).
// The page's question before a close is the window's own (platform/shell.h).
void handle_console_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                          std::string_view label, platform::WindowEvent event);

// Main thread only. true: regular application with a Dock icon; false: accessory.
void sync_dock_presence(const platform::App& app, bool visible);

}  // namespace tarnwick::supervisor
