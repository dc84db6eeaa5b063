// The grammar of the server's event lines: "tarnwick: <kind> key=value ...".
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::supervisor {

// Every event line begins with this.
inline constexpr std::string_view kEventPrefix = "tarnwick: ";

// Lines that carry one-time links; they never reach the log.
inline constexpr std::array<std::string_view, 2> kSecretPrefixes = {"tarnwick: bootstrap ",
                                                                    "tarnwick: desktop-login "};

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

}  // namespace tarnwick::supervisor
