// Entry into the Qt event loop and the Qt-backed window shell.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell.h"

namespace tarnwick::platform::qt {

struct AppOptions {
  int argc = 0;
  char** argv = nullptr;
  // Called once the shell exists, before setup: register facilities in the state registry.
  std::function<void(const App&)> on_built;
  // Runs once on the main thread when the loop is ready; an error is fatal.
  SetupStep setup;
  RunEventHandler on_run_event;
};

// Creates the QApplication, runs the event loop and ends the process with the
// loop's exit code right after the Exit event. Never returns.
[[noreturn]] void run(AppOptions options);

// A shell over the QApplication that already exists (tests). Call on the
// thread that created it. No run-event handler is attached.
std::shared_ptr<Shell> make_shell();

}  // namespace tarnwick::platform::qt
