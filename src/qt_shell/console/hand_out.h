// Giving an address to the user's default browser (or mail program).
// Main thread only.
#pragma once

#include <QUrl>

namespace tarnwick::qt_shell {

struct ShellState;

// Opens `url` outside the shell when its scheme is http, https or mailto;
// anything else is refused with a line on standard error. Whether it was
// handed out; an opener that then fails is told to the user, naming the
// address, and on standard error.
bool hand_out(ShellState& state, const QUrl& url);

// The line for an address that was not opened; at most one a second.
void report_refused(ShellState& state, const QUrl& url);

}  // namespace tarnwick::qt_shell
