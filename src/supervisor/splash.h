// The splash window and the status display in the tray.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// Main thread only. Builds the splash window unless one exists.
void ensure_splash(const platform::App& app, const Supervisor::Ptr& supervisor);

// Any thread. Pushes status, hint, detail and failure colour into `window`.
void apply_status_to(const Supervisor::Ptr& supervisor, const platform::WindowPtr& window);

// Any thread. Refreshes the tray status item, the tray tooltip and the splash
// page. Worker threads post it (Supervisor::dispatch) rather than call it: the
// shell carries their writes out later, possibly over a newer state.
void update_ui(const platform::App& app, const Supervisor::Ptr& supervisor);

// Main thread only. ensure_splash, then update_ui: how a state the user must
// see (a failure, a stop) is shown, even by a shell started hidden.
void show_status(const platform::App& app, const Supervisor::Ptr& supervisor);

// The short state word for a phase, e.g. "运行中 · 127.0.0.1:8080".
std::string state_word(Phase phase, const std::optional<std::string>& addr);

}  // namespace tarnwick::supervisor
