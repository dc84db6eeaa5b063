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
#include "support/page.h"
#include "support/wait.h"
#include "support/x11.h"

namespace tarnwick::testing {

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
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = patience());
  bool running();

  // Starts a second TarnwickApp with the same environment (and `extra_env`
  // added or replacing) and waits for it.
  std::optional<int> run_second(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = patience(),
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

// Whether a process with that pid exists (and is not a zombie).
bool process_alive(pid_t pid);

// A TCP port on 127.0.0.1 free when asked and picked by no other test
// process, nor by the kernel for a socket bound to port 0.
int free_port();

// Requests the stand-in server recorded (tools/fake-tarnwick writes them to
// fake-requests.log in the data root): the pages the webview loaded, without
// health probes and icons; and the number of health probes.
std::vector<std::string> console_requests(const std::filesystem::path& data_root);
int health_requests(const std::filesystem::path& data_root);

// "exit status N", "signal N" or the raw value, for failure messages.
std::string describe_wait_status(int status);

}  // namespace tarnwick::testing
