// What a view that shows the server's pages gets beyond every page's
// features: the console's keys, the kept zoom, a find bar that makes way
// for the page's requests, and a menu that opens the server's links in
// windows of the shell and gives the others to the browser. Main thread only.
#pragma once

#include <memory>

#include "qt_shell/page/context_menu.h"

class QWebEngineView;

namespace tarnwick::qt_shell {

struct ShellState;

// The menu of the page `view` shows.
PageMenu console_page_menu(QWebEngineView& view, const std::shared_ptr<ShellState>& state);

// The keys, the zoom and the find bar. After equip_page_view.
void equip_console_view(QWebEngineView& view, const std::shared_ptr<ShellState>& state);

}  // namespace tarnwick::qt_shell
