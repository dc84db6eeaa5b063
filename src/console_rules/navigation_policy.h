// Which addresses the console window keeps and which it hands to the user's
// browser. Plain values, no toolkit: any thread.
#pragma once

#include <chrono>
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

// The origins that are the server's own. A loopback host brings its other
// spellings on the same scheme and port (127.0.0.1, localhost, [::1]): a
// server may send the console to its canonical loopback name.
class OriginSet {
 public:
  // False (and nothing added) when `url` has no origin of its own.
  bool add(std::string_view url);
  bool contains(std::string_view url) const;
  const std::vector<Origin>& origins() const { return origins_; }

 private:
  void insert(Origin origin);
  std::vector<Origin> origins_;
};

// Only these schemes are ever given to the user's browser.
bool may_hand_out(std::string_view url);

enum class Verdict {
  Stay,     // the console loads it
  HandOut,  // the user's browser opens it; the console stays where it was
  Unasked,  // nothing opens it: the user did not ask for it, and it would have opened if asked
  Refuse,   // nothing opens it, whoever asks: no address the browser is given
};

// A navigation of the console window. Inside the server's origins everything
// stays, and so does everything inside frames. The main frame never loads
// another site, whatever kind of navigation takes it there (a link, a form, a
// redirect, a script): the browser gets it when the user started it, else
// nobody does. An empty page (about:blank, about:srcdoc) is no page of the
// server's either: in the main frame it would be a blank page owned by
// whoever sent it there.
Verdict decide_navigation(const OriginSet& own, std::string_view url, bool main_frame,
                          bool user_started);

// A page's request for a new window. Only the user's requests count (a
// page's own, from timers or load handlers, get nothing). One on the
// server's origins, or an empty one that the page fills or sends somewhere
// itself, opens a console window (Stay); the browser gets the rest that the
// scheme allows.
Verdict decide_new_window(const OriginSet& own, std::string_view url, bool user_started);

// The address of a window that shows nothing yet: none, or about:blank with
// whatever fragment (the engine marks an address it would not open so).
bool is_blank_address(std::string_view url);

// Whether the user has just acted in the page: a real click or key press
// lets the page send the user elsewhere once within a few seconds, as
// browsers let one gesture open one window. One owner at a time.
class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{5};

  void note_input(Clock::time_point now) {
    last_ = now;
    used_ = false;
  }
  bool active(Clock::time_point now) const {
    return last_ && !used_ && now >= *last_ && now - *last_ < kLifetime;
  }
  // After a hand-out: the next one needs a new gesture.
  void consume() { used_ = true; }

 private:
  std::optional<Clock::time_point> last_;
  bool used_ = false;
};

// At most one line per interval: a page that asks again and again must not
// flood standard error. One owner at a time.
class LineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LineThrottle(Clock::duration interval) : interval_(interval) {}
  bool allow(Clock::time_point now) {
    if (last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
  }

 private:
  const Clock::duration interval_;
  std::optional<Clock::time_point> last_;
};

}  // namespace tarnwick::console_rules
