// Starts the real TarnwickApp for end-to-end tests: on a private X display,
// with HOME in a temporary directory and the stand-in server first on PATH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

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

struct AppOptions {
  std::vector<std::string> args;                    // after the program name
  std::map<std::string, std::string> env;           // added or replacing
  bool server_on_path = true;                       // put the stand-in's directory first on PATH
  std::optional<std::string> server_script;         // FAKE_TARNWICK_SCRIPT
  std::optional<std::filesystem::path> executable;  // instead of the built TarnwickApp
};

class AppRun {
 public:
  // Starts TarnwickApp on `display`. `work` holds its output files and its
  // HOME (work/home) unless options.env sets HOME.
  AppRun(const XDisplay& display, const std::filesystem::path& work, AppOptions options = {});
  ~AppRun();  // kills the shell if it still runs
  AppRun(const AppRun&) = delete;
  AppRun& operator=(const AppRun&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_root() const;
  std::string stderr_text() const;
  std::string stdout_text() const;

  void send_signal(int sig);
  // The raw wait status once the shell ended, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();

  // Starts a second TarnwickApp with the same environment (and `extra_env`
  // added or replacing) and waits for it.
  std::optional<int> run_second(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout,
                                const std::map<std::string, std::string>& extra_env = {});

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
              const std::filesystem::path& err);

  std::filesystem::path work_;
  std::filesystem::path home_;
  std::string executable_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Ids of the visible top-level windows whose title is exactly `title`.
std::vector<std::string> visible_windows(const XDisplay& display, const std::string& title);

// Where a window is on the screen and how large, as xdotool reports it.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
std::optional<WindowGeometry> window_geometry(const XDisplay& display,
                                              const std::string& window_id);

// Polls `pred` every 50 ms until it holds or `timeout` passes.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec ts {
      0, 50'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

// Whether a process with that pid exists (and is not a zombie).
bool process_alive(pid_t pid);

// Runs a shell command and returns its standard output.
std::string command_output(const std::string& command);

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// A free TCP port on 127.0.0.1 (free when asked; good enough for tests).
int free_port();

// Evaluates `expression` in the first page whose URL contains `url_part`
// ("=URL": whose URL is URL; "title=TITLE": whose title is TITLE), in the WebEngine whose
// remote-debugging port is `port`; the value as JSON.
std::optional<std::string> page_eval(int port, const std::string& url_part,
                                     const std::string& expression);

// Sends the window the close request a window manager's close button sends.
bool close_window(const XDisplay& display, const std::string& window_id);

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// Requests the stand-in server recorded (tools/fake-tarnwick writes them to
// fake-requests.log in the data root): the pages the webview loaded, without
// health probes and icons; and the number of health probes.
std::vector<std::string> console_requests(const std::filesystem::path& data_root);
int health_requests(const std::filesystem::path& data_root);

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// "exit status N", "signal N" or the raw value, for failure messages.
std::string describe_wait_status(int status);

}  // namespace tarnwick::testing
