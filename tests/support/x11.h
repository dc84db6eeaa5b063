// The X side of an end-to-end test: a private display and what xdotool sees
// and does on it (windows by title, their geometry, real pointer and keys).
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A private Xvfb display, stopped on destruction; `screen` is Xvfb's
// WIDTHxHEIGHTxDEPTH.
class XDisplay {
 public:
  explicit XDisplay(const std::string& screen = "1600x1000x24");
  // No X display at all: the shell then runs on another kind of desktop.
  struct None {};
  explicit XDisplay(None) {}
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  const std::string& name() const { return name_; }  // e.g. ":12"
  bool ok() const { return !name_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs a shell command and returns its standard output.
std::string command_output(const std::string& command);

// Runs xdotool with `arguments` (shell words) on `display`; what it printed,
// standard error included.
std::string xdotool(const XDisplay& display, const std::string& arguments);
// The same, and whether it succeeded.
bool xdotool_ok(const XDisplay& display, const std::string& arguments);

// Ids of the visible top-level windows whose title is exactly `title`.
std::vector<std::string> visible_windows(const XDisplay& display, const std::string& title);
// Ids of every visible window, whatever its title.
std::set<std::string> all_visible_windows(const XDisplay& display);

// Where a window is on the screen and how large, as xdotool reports it.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
std::optional<WindowGeometry> window_geometry(const XDisplay& display,
                                              const std::string& window_id);

// Raises the window, moves the pointer to its (x, y) and clicks `button` (1
// left, 2 middle, 3 right) there, as a user does.
bool click_in_window(const XDisplay& display, const std::string& window_id, int x, int y,
                     int button = 1);

// Sends the window the close request a window manager's close button sends.
bool close_window(const XDisplay& display, const std::string& window_id);

}  // namespace tarnwick::testing
