// Which addresses the console window keeps and which it hands to the user's
// browser. Plain values, no toolkit: any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::console_rules {

// Scheme, host and port, the port filled in from the scheme when the address
// leaves it out, so "http://h/" and "http://h:80/" are one origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  auto operator<=>(const Origin&) const = default;
};

// The origin of an absolute http(s) or ws(s) address; a blob: address has the
// origin of the address inside it. Nothing for every other scheme (file:,
// data:, mailto:, javascript: ...), whose origin never counts as the console's.
std::optional<Origin> origin_of(std::string_view url);

// The origins that are the server's own.
class OriginSet {
 public:
  // False (and nothing added) when `url` has no origin of its own.
  bool add(std::string_view url);
  bool contains(std::string_view url) const;
  const std::vector<Origin>& origins() const { return origins_; }

 private:
  std::vector<Origin> origins_;
};

// Only these schemes are ever given to the user's browser.
bool may_hand_out(std::string_view url);

enum class NavigationKind {
  Typed,
  LinkClicked,
  FormSubmitted,
  BackForward,
  Reload,
  Redirect,
  Other
};

enum class Verdict {
  Stay,     // the console loads it
  HandOut,  // the user's browser opens it; the console stays where it was
  Refuse,   // nothing opens it
};

// A navigation of the console window. Only a link or form of the main frame
// leaves the server: the shell's own navigations, reloads, history steps,
// redirects and everything inside frames stay.
Verdict decide_navigation(const OriginSet& own, std::string_view url, NavigationKind kind,
                          bool main_frame);

// A page's request for a new window, whatever its origin: the console has no
// second window, so the browser gets every address it may open.
Verdict decide_new_window(std::string_view url);

}  // namespace tarnwick::console_rules
