// Cutting the server's output into lines, and deciding which bytes reach the log.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "supervisor/process/event_line.h"

namespace tarnwick::supervisor {

// The last `c` in [data, data + n), or nullptr.
const char* find_last(const char* data, std::size_t n, char c);

// Cuts a byte stream into lines and decides which bytes reach the log.
//
// Memory stays bounded whatever the input: the bytes of a line go to the log
// as they arrive, and only the first kEventBytes of each line are kept for
// event parsing. A line whose first bytes could still turn out to be a link
// event is held back until they decide it (at most kEventBytes: the event
// parser sees no more of a line either).
//
// Not thread-safe: one thread feeds a splitter (the reader thread of a child).
class LineSplitter {
 public:
  static constexpr std::size_t kEventBytes = 64 * 1024;

  class Sink {
   public:
    virtual ~Sink() = default;
    // Log bytes, in order, meant for a single write: all of a feed's.
    virtual void log(std::span<const std::string_view> pieces) = 0;
    // One line without its "\n" (and without a "\r" before it), cut to
    // kEventBytes; the bytes as they came, not necessarily UTF-8.
    virtual void line(std::string_view bytes) = 0;
  };

  enum class Report { AllLines, EventLines };

  // With EventLines only lines that begin with "tarnwick: " reach Sink::line;
  // the others then go to the log in bulk, without being looked at one by one.
  explicit LineSplitter(Sink& sink, Report report = Report::AllLines);

  // Calls the sink before it returns: one log() call with all of the feed's
  // log bytes (none when it has none), then line() for each line the feed
  // ended, in order. A line is so reported after its own log bytes and
  // before any bytes of a later feed: a write per read, never one per line.
  void feed(std::string_view chunk);
  // End of stream: a last line without "\n" is still a line.
  void finish();

 private:
  enum class Mode { Pending, Copy, Secret };

  void whole_line(std::string_view segment, const char* newline);
  void continue_line(std::string_view segment, const char* newline);
  bool settle_mode(std::size_t held, bool ends);
  void copy_segment(std::string_view segment, const char* newline);
  void end_line();
  std::size_t ordinary_run(const char* data, std::size_t pos, std::size_t size);
  bool reported(std::string_view content) const;
  void emit(std::string_view bytes);
  void report(std::string_view line);
  void flush();
  void reset_line();

  Sink& sink_;
  const Report report_;
  std::string head_;   // first bytes of the current line, up to kEventBytes
  LinkLineScan scan_;  // how far head_ has been looked at for a link event
  std::size_t line_length_ = 0;
  Mode mode_ = Mode::Pending;
  bool pending_cr_ = false;  // a copied line's last byte so far is a "\r" not yet written
  std::string held_;         // held-back bytes released in this feed
  // A line that began in an earlier feed and ended in this one (only a
  // feed's first line can): its bytes, until the feed has handed it on.
  std::string finished_;
  // Scan positions within the current feed, reused while still ahead.
  std::size_t last_newline_ = 0;  // one past the last "\n" of the feed, 0 if none
  std::size_t next_event_ = 0;    // start of the next line beginning with "tarnwick: "
  std::size_t next_cr_ = 0;       // the next "\r"
  bool scanned_ = false;
  // What a feed hands the sink at its end: the log pieces, then the lines.
  std::vector<std::string_view> pieces_;
  std::vector<std::string_view> lines_;
};

}  // namespace tarnwick::supervisor
