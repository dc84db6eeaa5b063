// Find in page: a small bar over the page's top right corner, built on first
// use and dropped again when closed, so a window that never searches pays
// nothing for it. Main thread only.
#pragma once

class QWebEngineView;

namespace tarnwick::qt_shell {

// Shows the view's find bar (building it when there is none) with its field
// focused and its text selected. Typing searches as it goes; Enter finds the
// next match, Shift+Enter the previous one; Esc closes the bar and leaves
// the current match selected in the page.
void open_find_bar(QWebEngineView& view);

// Closes the view's find bar if one is shown, e.g. before the page's own dialog
// takes the view (the bar would otherwise sit above the dialog's layer and
// take its keys).
void close_find_bar(QWebEngineView& view);

}  // namespace tarnwick::qt_shell
