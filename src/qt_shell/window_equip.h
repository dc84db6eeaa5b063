// What every webview window gets, whichever widgets it is made of: its
// page's features, the frame's title, size and close, and the hooks of its
// spec. Main thread only.
#pragma once

#include <QSize>
#include <memory>

#include "platform/shell.h"
#include "qt_shell/page/context_menu.h"
#include "qt_shell/qt_window.h"

namespace tarnwick::qt_shell {

struct ShellState;

// Before the first load; `menu` is what the window's page menu offers.
void equip_window(const std::shared_ptr<QtWindow>& window, platform::WindowSpec desc, QSize size,
                  PageMenu menu, const std::shared_ptr<ShellState>& state);

}  // namespace tarnwick::qt_shell
