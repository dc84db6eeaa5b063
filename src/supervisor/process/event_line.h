// The grammar of the server's event lines: "tarnwick: <kind> key=value ...".
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::supervisor {

// Every event line begins with this.
inline constexpr std::string_view kEventPrefix = "tarnwick: ";

// An event line split at Unicode white space: the first word is the kind,
// later words with a "=" are fields (the last of a repeated key wins).
struct EventLine {
  std::string kind;
  std::map<std::string, std::string> fields;

  // The value of `key`, nothing when the line has no such field.
  std::optional<std::string> field(const std::string& key) const;
};

// Nothing for ordinary output: no "tarnwick: " prefix, or nothing after it.
std::optional<EventLine> parse_event_line(std::string_view line);

// The kind parse_event_line would find, without splitting the rest of the
// line: a server may print many lines that look like events of kinds no one
// handles.
std::optional<std::string_view> event_kind(std::string_view line);

// The kinds whose lines carry one-time links; such lines never reach a log.
bool is_link_kind(std::string_view kind);

// Whether a line is a link event, decided from its first bytes as they
// arrive: the kind is found exactly as parse_event_line finds it, so a line
// is kept out of the log exactly when the parser reads it as a link event,
// whatever white space it uses. One scan per line; it resumes where the last
// call stopped, so a long run of white space costs its length once.
class LinkLineScan {
 public:
  enum class Verdict { Undecided, Link, Ordinary };

  // `head` is the line's first bytes, the ones given before and perhaps more
  // (never different ones); `whole` when no more bytes of it will be looked
  // at (its end came, or it was cut). Undecided only while not whole.
  Verdict scan(std::string_view head, bool whole);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pos_ = 0;             // first byte not yet looked at
  std::size_t word_start_ = kNone;  // where the kind begins, once found
};

}  // namespace tarnwick::supervisor
