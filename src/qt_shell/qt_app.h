// Entry into the Qt event loop and the Qt-backed window shell.
#pragma once

#include <functional>
#include <memory>

#include "platform/shell.h"

namespace tarnwick::qt_shell {

// Every hook is called on the main thread.
struct AppOptions {
  int argc = 0;
  char** argv = nullptr;
  // Called once the shell exists, before the loop runs.
  std::function<void(const platform::App&)> on_built;
  // Runs once when the loop is ready; an error is fatal. Run events go to the
  // handler it gives, Ready first; none is delivered before.
  platform::SetupStep setup;
};

// Creates the QApplication, runs the event loop and ends the process with the
// loop's exit code right after the Exit event. Never returns. REQUIRES: the
// process's main thread (the one that entered main()), which becomes the
// shell's main thread; no QApplication yet.
[[noreturn]] void run(AppOptions options);

// A shell over the QApplication that already exists (tests). REQUIRES: the
// thread that created the QApplication, which becomes the shell's main
// thread. No run-event handler is attached.
std::shared_ptr<platform::Shell> make_shell();

}  // namespace tarnwick::qt_shell
