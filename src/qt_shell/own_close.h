// The shell's own closes of a window, told apart from everyone else's.
// Main thread only.
//
// A console asks its page before any close but the shell's own (a restart, a
// stop, a window its page closed with window.close(), a close the page or the
// user has agreed to). The toolkit cannot tell the two kinds apart: a Wayland
// compositor's close reaches the window through QWindow::close(), exactly as
// QWidget::close() does, with the same event, not marked spontaneous; only an
// X11 window manager's and a macOS close button's are. So the shell marks its
// own closes, and every other close counts as the user's or the desktop's.
#pragma once

class QWidget;

namespace tarnwick::qt_shell {

// Closes the top-level `frame` on the shell's own account; whether it closed.
bool close_as_shell(QWidget& frame);
// Whether the close `frame` is handling now is one of close_as_shell's.
bool closing_as_shell(const QWidget& frame);

}  // namespace tarnwick::qt_shell
