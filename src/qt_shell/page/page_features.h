// What a window's page gets from the shell beyond the engine's defaults.
// Main thread only.
#pragma once

#include <memory>

#include "qt_shell/page/context_menu.h"

class QWebEngineView;

namespace tarnwick::qt_shell {

struct ShellState;

// Every page: dialogs, file choices and permissions answered by the shell
// (page_requests.h) and the Chinese context menu, with what `menu` decides.
// Before the view's first load. A view whose page is already a ShellPage
// keeps it; any other gets one on the default profile.
void equip_page_view(QWebEngineView& view, PageMenu menu, const std::shared_ptr<ShellState>& state);

}  // namespace tarnwick::qt_shell
