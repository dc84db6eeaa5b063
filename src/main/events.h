// What the application does when asked to exit, reopen, or is launched again.
//
// Start-up builds the handlers from what it made: a shell that started gets
// them wired to its supervisor and settings; after a configuration failure
// only the fatal window is there, and they are wired to that alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace tarnwick::desktop {
class Settings;
}
namespace tarnwick::supervisor {
class Supervisor;
class Windows;
}  // namespace tarnwick::supervisor

namespace tarnwick::app {

// What start-up made, held by the handlers until the process ends: the
// supervisor, the windows that show it, and the settings.
struct Running {
  std::shared_ptr<supervisor::Supervisor> supervisor;
  std::shared_ptr<supervisor::Windows> windows;
  std::shared_ptr<desktop::Settings> settings;
};

// Called by the single-instance facility with a second launch's arguments,
// working directory and what its desktop gave it to bring a window forward.
using SecondInstanceHandler =
    std::function<void(const platform::App&, const std::vector<std::string>& args,
                       const std::string& cwd, const platform::ActivationToken& activation)>;

// What start-up hands the window shell and the single-instance facility.
struct Handlers {
  platform::RunEventHandler run_event;
  SecondInstanceHandler second_instance;
};

// The handlers of a shell that started. REQUIRES: all three objects.
//
// run_event: main thread only (the shell delivers run events there). Exit
// kills the server and waits for it; Quit takes the tray's exit path; the
// other events only read state or post.
// second_instance: any thread (a worker thread of the single-instance
// facility), so it only posts. A launch at login ("--hidden") changes
// nothing; any other brings the console to the front, with the launch's
// activation token where it has one.
Handlers running_handlers(Running running);

// The handlers after a configuration failure, with the fatal window alone:
// nothing holds the shell back (a quit exits with 0, every exit request goes
// ahead), and a second launch other than one at login brings the fatal
// window to the front.
Handlers fatal_window_handlers();

}  // namespace tarnwick::app
