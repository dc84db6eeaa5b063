// Building console windows: the one the shell asks for and those its pages
// open, which come up beside the window that opened them. Main thread only.
#pragma once

#include <QSize>
#include <memory>
#include <optional>

#include "platform/shell.h"
#include "qt_shell/console/console_window.h"
#include "qt_shell/main_loop.h"
#include "qt_shell/registry.h"

namespace tarnwick::qt_shell {

struct ShellState;

// How many windows the console's pages may have open at once; one more is
// refused with a line on standard error (at most one a second).
inline constexpr int kMaxOpenedConsoles = 10;

// The widgets and their hooks; nothing is loaded or shown yet. REQUIRES:
// external content. The windows its page opens are built here too, under
// labels of their own (platform/ids.h), and registered and shown at once
// (an empty one once it has something to show).
std::shared_ptr<QtConsoleWindow> make_console_window(std::shared_ptr<MainLoop> loop,
                                                     std::shared_ptr<Registry> registry,
                                                     std::shared_ptr<ShellState> state,
                                                     platform::ConsoleSpec spec, QSize size);

// Readies the consoles' profile, and with it the web engine, and with a size
// a console frame of that inner size that is not shown, which the next
// make_console_window takes: its view and page then only have to load.
void prepare_console(const std::shared_ptr<ShellState>& state, std::optional<QSize> view);
// Deletes the frame prepare_console readied, if no console took it.
void drop_spare_console(ShellState& state);

}  // namespace tarnwick::qt_shell
