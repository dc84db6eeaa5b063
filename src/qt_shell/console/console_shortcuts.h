// The console's keys: reload, back and forward, zoom, find. On Linux they are
// shortcuts of the console window (console_keys_linux.cpp); on macOS they are
// the View menu of the application's menu bar, beside a standard Edit menu
// (console_keys_mac.cpp). Either way the page sees them first, as in
// browsers: a web application's editor may take Alt+← or Ctrl+F for itself.
// Copy, cut, paste, select all and undo in a page's text fields are the
// engine's own keys on Linux. Main thread only.
#pragma once

#include <QList>
#include <memory>

class QAction;
class QWebEngineView;

namespace tarnwick::qt_shell {

struct ShellState;

enum class ConsoleCommand { Reload, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Find };

void run_console_command(QWebEngineView& view, ConsoleCommand command, ShellState& state);

// The command's menu text.
const char* console_command_text(ConsoleCommand command);

// Makes the keys work in `view`'s window.
void bind_console_keys(QWebEngineView& view, const std::shared_ptr<ShellState>& state);

// While the page itself has the focus, the keys of `actions` go to the page
// instead of triggering the action. What the page leaves unhandled (no
// preventDefault) the engine hands back to the view's parent, and the action
// runs then; a view without a parent keeps the shortcuts first.
void let_page_see_keys_first(QWebEngineView& view, QList<QAction*> actions);

}  // namespace tarnwick::qt_shell
