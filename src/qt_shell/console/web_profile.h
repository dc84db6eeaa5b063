// The web profile every console window shares: cookies, local storage and
// IndexedDB on disk in the data root, the HTTP cache in the per-user cache
// folder. The status pages keep the engine's default profile, which stores
// nothing. Main thread only.
#pragma once

class QWebEngineProfile;

namespace tarnwick::qt_shell {

struct ShellState;

// The shell's console profile, built on first use. When its folder cannot
// hold storage, a line on standard error says so and the profile keeps
// everything in memory: the console works, only forgets.
QWebEngineProfile* console_profile(ShellState& state);

// Lets the profile go, so the engine writes everything out when it shuts
// down. Every page of the profile must be deleted first.
void release_console_profile(ShellState& state);

}  // namespace tarnwick::qt_shell
