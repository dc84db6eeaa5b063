// A webview window built from its spec, in the steps the shell takes between
// them: plan, make, register (the shell's part), open. Console windows are
// made by console/console_builder.h. Main thread only.
#pragma once

#include <QSize>
#include <QUrl>
#include <memory>

#include "base/result.h"
#include "platform/shell.h"
#include "qt_shell/main_loop.h"
#include "qt_shell/qt_window.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {

struct ShellState;

struct WindowPlan {
  QSize size;
  QUrl url;
};

// The spec's size and address as Qt takes them, or why the spec is unusable.
Result<WindowPlan> plan_window(const platform::WindowSpec& desc);

// The widgets and their hooks; nothing is loaded or shown yet. A window on
// an external address gets the console's keys and zoom.
std::shared_ptr<QtWindow> make_window(std::shared_ptr<MainLoop> loop,
                                      std::shared_ptr<Registry> registry,
                                      const std::shared_ptr<ShellState>& state,
                                      platform::WindowSpec desc, QSize size);

// Starts the first load and brings the window up in front, centred on its screen.
void open_window(QtWindow& window, const QUrl& url);

}  // namespace tarnwick::qt_shell
