// The start-up step that wires every module together, once, on the main thread.
#pragma once

#include "platform/shell.h"

namespace tarnwick::app {

// Main thread only, once: the shell's setup step.
Status setup_app(const platform::App& app);

}  // namespace tarnwick::app
