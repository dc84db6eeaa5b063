#include "support/x11.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/wait.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool reaped(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, timeout);
}

}  // namespace

XDisplay::XDisplay(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // No reset when the last client leaves: what a test set on the root window
  // before the shell connects (a panel's work area) stays.
  const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                        screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  char c;
  while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

XDisplay::~XDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!reaped(pid_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    reaped(pid_, std::chrono::seconds(5));
  }
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::string xdotool(const XDisplay& display, const std::string& arguments) {
  return command_output("DISPLAY=" + display.name() + " xdotool " + arguments + " 2>&1");
}

bool xdotool_ok(const XDisplay& display, const std::string& arguments) {
  return command_output("DISPLAY=" + display.name() + " xdotool " + arguments +
                        " >/dev/null 2>&1 && echo done") == "done\n";
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> visible_windows(const XDisplay& display, const std::string& title) {
  // xdotool matches a regular expression; anchor it so helper windows
  // whose names merely contain the title do not count.
  return lines_of(command_output("DISPLAY=" + display.name() +
                                 " xdotool search --onlyvisible --name '^" + title +
                                 "$' 2>/dev/null"));
}

std::set<std::string> all_visible_windows(const XDisplay& display) {
  const auto ids = lines_of(command_output(
      "DISPLAY=" + display.name() + " xdotool search --onlyvisible --name '.*' 2>/dev/null"));
  return {ids.begin(), ids.end()};
}

std::optional<WindowGeometry> window_geometry(const XDisplay& display,
                                              const std::string& window_id) {
  const std::string out =
      command_output("DISPLAY=" + display.name() + " xdotool getwindowgeometry --shell " +
                     window_id + " 2>/dev/null");
  WindowGeometry g;
  int found = 0;
  for (const auto& line : lines_of(out)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    int* field = key == "X"        ? &g.x
                 : key == "Y"      ? &g.y
                 : key == "WIDTH"  ? &g.width
                 : key == "HEIGHT" ? &g.height
                                   : nullptr;
    if (!field) continue;
    *field = std::atoi(line.c_str() + eq + 1);
    ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

bool click_in_window(const XDisplay& display, const std::string& window_id, int x, int y,
                     int button) {
  if (window_id.empty()) return false;
  // Raised first: the windows a page opens may lie over it. One xdotool, so
  // the X server takes the raise, the move and the click in that order. No
  // --sync: it waits out its own time-out when the pointer is already there.
  return xdotool_ok(display, "windowraise " + window_id + " mousemove --window " + window_id + " " +
                                 std::to_string(x) + " " + std::to_string(y) + " click " +
                                 std::to_string(button));
}

bool close_window(const XDisplay& display, const std::string& window_id) {
  std::string cmd = "DISPLAY=" + display.name() + " " + shell_quote(XCLOSE_PATH) + " " +
                    shell_quote(window_id) + " >/dev/null 2>&1; echo $?";
  return command_output(cmd) == "0\n";
}

}  // namespace tarnwick::testing
