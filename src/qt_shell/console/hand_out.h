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

// Why an address was not opened.
enum class Refused {
  Scheme,      // only http, https and mailto addresses go to the browser
  Navigation,  // the page would leave the server without the user asking
  Window,      // the page would open a window without the user asking
};

// The line for an address that was not opened, naming why; at most one a
// second.
void report_refused(ShellState& state, const QUrl& url, Refused why = Refused::Scheme);

}  // namespace tarnwick::qt_shell
