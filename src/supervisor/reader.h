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

  enum class Report { AllLines, EventLines };

  // With EventLines only lines that begin with "tarnwick: " reach Sink::line;
  // the others then go to the log in bulk, without being looked at one by one.
  explicit LineSplitter(Sink& sink, Report report = Report::AllLines);

  void feed(std::string_view chunk);
  // End of stream: a last line without "\n" is still a line.
  void finish();

 private:
  enum class Mode { Pending, Copy, Secret };

  void continue_line(std::string_view segment, const char* newline);
  std::size_t ordinary_run(const char* data, std::size_t pos, std::size_t size);
  bool reported(std::string_view content) const;
  void emit(std::string_view bytes);
  void flush();
  void reset_line();

  Sink& sink_;
  const Report report_;
  std::string head_;  // first bytes of the current line, up to kEventBytes
  std::size_t line_length_ = 0;
  Mode mode_ = Mode::Pending;
  bool pending_cr_ = false;  // a copied line's last byte so far is a "\r" not yet written
  std::string held_;         // held-back bytes released in this feed
  std::string finished_;     // a line that began in an earlier feed and ended in this one
  // Scan positions within the current feed, reused while still ahead.
  std::size_t last_newline_ = 0;  // one past the last "\n" of the feed, 0 if none
  std::size_t next_event_ = 0;    // start of the next line beginning with "tarnwick: "
  std::size_t next_cr_ = 0;       // the next "\r"
  bool scanned_ = false;
  std::vector<std::string_view> pieces_;
  std::vector<std::string_view> lines_;
};

}  // namespace tarnwick::supervisor
