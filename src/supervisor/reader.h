// The server's standard output: copied to tarnwick.log (one-time links kept
// out), and read as event lines that update the supervisor's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "supervisor/supervisor.h"

namespace tarnwick::supervisor {

// "tarnwick: <kind> key=value ..." split at Unicode white space.
struct EventLine {
  std::string kind;
  std::map<std::string, std::string> fields;
};

// Nothing for ordinary output: no "tarnwick: " prefix, or nothing after it.
std::optional<EventLine> parse_event_line(std::string_view line);

// Applies one line of the child of `generation` (valid UTF-8) to the
// supervisor. Reader thread only: it posts while holding the state lock.
void handle_event(const platform::App& app, const Supervisor::Ptr& supervisor,
                  std::uint64_t generation, std::string_view line);

// Reads `stdout_fd` to its end on the calling thread; the reader thread's body.
void run_reader(const platform::App& app, const std::filesystem::path& log_path,
                const Supervisor::Ptr& supervisor, std::uint64_t generation,
                platform::UniqueFd stdout_fd);

// Starts the detached reader thread for a child.
void spawn_reader(const platform::App& app, const std::filesystem::path& log_path,
                  const Supervisor::Ptr& supervisor, std::uint64_t generation,
                  platform::UniqueFd stdout_fd);

// Cuts a byte stream into lines and decides which bytes reach the log.
//
// Memory stays bounded whatever the input: the bytes of a line go to the log
// as they arrive, and only the first kEventBytes of each line are kept for
// event parsing. A line whose first bytes could still turn out to be a
// one-time link is held back until they decide it (at most 24 bytes).
class LineSplitter {
 public:
  static constexpr std::size_t kEventBytes = 64 * 1024;

  class Sink {
   public:
    virtual ~Sink() = default;
    // The log bytes of one feed, in order, meant for a single write.
    virtual void log(std::span<const std::string_view> pieces) = 0;
    // One line without its "\n" (and without a "\r" before it), cut to
    // kEventBytes; the bytes as they came, not necessarily UTF-8.
    virtual void line(std::string_view bytes) = 0;
  };

  explicit LineSplitter(Sink& sink);

  void feed(std::string_view chunk);
  // End of stream: a last line without "\n" is still a line.
  void finish();

 private:
  enum class Mode { Pending, Copy, Secret };

  void continue_line(std::string_view segment, const char* newline);
  void emit(std::string_view bytes);
  void flush();
  void reset_line();

  Sink& sink_;
  std::string head_;           // first bytes of the current line, up to kEventBytes
  std::size_t line_length_ = 0;
  Mode mode_ = Mode::Pending;
  bool pending_cr_ = false;    // a copied line's last byte so far is a "\r" not yet written
  std::string held_;           // held-back bytes released in this feed
  std::string finished_;       // a line that began in an earlier feed and ended in this one
  std::vector<std::string_view> pieces_;
  std::vector<std::string_view> lines_;
};

}  // namespace tarnwick::supervisor
