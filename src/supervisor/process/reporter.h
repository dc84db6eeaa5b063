// How the supervisor tells whoever shows the server (the window part) what
// happens to it, as a build tells its status printer: the supervisor calls,
// and knows nothing of windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::supervisor {

enum class Phase : std::uint8_t { Starting = 0, Running = 1, Stopped = 2, Failed = 3 };

enum class Failure : std::uint8_t {
  MissingExecutable = 0,
  NotExecutable = 1,
  SpawnRefused = 2,
  PortInUse = 3,
  PrivilegedPort = 4,
  Exited = 5,
  Timeout = 6,
  // The server's log cannot be opened for writing (a folder, a FIFO or a
  // device in its place, no permission, no room): nothing is started.
  LogUnavailable = 7,
};

// What the display shows of the server: a copy of the supervisor's state.
struct ServerView {
  Phase phase = Phase::Starting;
  std::string status;
  std::optional<std::string> detail;
  // Selects the hint; set exactly when the start failed.
  std::optional<Failure> failure;
  // What the server announced: its address (host:port) and its one-time links.
  std::optional<std::string> addr;
  std::optional<std::string> bootstrap_url;
  std::optional<std::string> login_url;
  // A server process of ours runs, starting or answering: starting another
  // cannot mend what went wrong.
  bool server_alive = false;

  friend bool operator==(const ServerView&, const ServerView&) = default;
};

// Every call comes on the main thread (the supervisor's MainThread), in the
// order things happened, with the state as it is at the call. One thread
// keeps the reports in order, so a display never shows an older state over a
// newer one, and whatever shows them needs no lock or post of its own.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // A launch began: a fresh state, Starting, nothing announced yet.
  virtual void starting(const ServerView& view) = 0;
  // The server announced something: its address, a link, a link used up, a
  // failed bind (`failure` then names it).
  virtual void announced(const ServerView& view) = 0;
  // The server answers: Running, with its address and links.
  virtual void running(const ServerView& view) = 0;
  // The server is gone and a new launch follows after `delay`: an automatic
  // restart after an exit (the status is the notice), or at once, one the
  // user or the server asked for.
  virtual void restarting(const ServerView& view, std::chrono::milliseconds delay) = 0;
  // Nothing runs and nothing starts by itself: Stopped or Failed, the
  // status, detail and failure say why.
  virtual void stopped(const ServerView& view) = 0;
};

}  // namespace tarnwick::supervisor
