// The start-up step that wires every module together, once, on the main thread.
#pragma once

#include <memory>

#include "main/events.h"
#include "platform/shell.h"

namespace tarnwick::autostart {
class Backend;
}

namespace tarnwick::app {

// Main thread only, once: the shell's setup step. `login_item` is the
// launch-at-login backend the settings drive. Gives the handlers wired to
// what it made: after a configuration failure, only the fatal window's.
Result<Handlers> setup_app(const platform::App& app,
                           std::unique_ptr<autostart::Backend> login_item);

}  // namespace tarnwick::app
