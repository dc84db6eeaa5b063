#include "supervisor/process/event_line.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace tarnwick::supervisor {
namespace {

constexpr std::array<std::string_view, 2> kLinkKinds = {"bootstrap", "desktop-login"};

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Most of what a server prints is ASCII, decoded here without a call.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  return next_code_point(s, i);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = next_char(s, i);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos)
        words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

bool could_become_link_kind(std::string_view word) {
  for (auto kind : kLinkKinds)
    if (kind.starts_with(word)) return true;
  return false;
}

}  // namespace

std::optional<std::string> EventLine::field(const std::string& key) const {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

std::optional<EventLine> parse_event_line(std::string_view line) {
  if (!line.starts_with(kEventPrefix)) return std::nullopt;
  const auto words = split_white_space(line.substr(kEventPrefix.size()));
  if (words.empty()) return std::nullopt;
  EventLine event;
  event.kind = std::string(words.front());
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string_view word = words[k];
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    event.fields.insert_or_assign(std::string(word.substr(0, eq)),
                                  std::string(word.substr(eq + 1)));
  }
  return event;
}

std::optional<std::string_view> event_kind(std::string_view line) {
  if (!line.starts_with(kEventPrefix)) return std::nullopt;
  std::size_t i = kEventPrefix.size();
  std::size_t word_start = std::string_view::npos;
  while (i < line.size()) {
    const std::size_t at = i;
    const char32_t c = next_char(line, i);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos) return line.substr(word_start, at - word_start);
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start == std::string_view::npos) return std::nullopt;
  return line.substr(word_start);
}

bool is_link_kind(std::string_view kind) {
  for (auto link : kLinkKinds)
    if (kind == link) return true;
  return false;
}

LinkLineScan::Verdict LinkLineScan::scan(std::string_view head, bool whole) {
  if (!head.starts_with(kEventPrefix)) {
    const bool may_still =
        !whole && head.size() < kEventPrefix.size() && kEventPrefix.starts_with(head);
    return may_still ? Verdict::Undecided : Verdict::Ordinary;
  }
  if (pos_ < kEventPrefix.size()) pos_ = kEventPrefix.size();

  while (pos_ < head.size()) {
    std::size_t next = pos_;
    const char32_t c = next_char(head, next);
    // Bytes cut off at the end may still become a longer character, white
    // space or not; the decoder shows them as U+FFFD only for now.
    if (!whole && next == head.size() && c == U'\uFFFD') return Verdict::Undecided;
    if (is_white_space(c)) {
      if (word_start_ != kNone) {
        const auto kind = head.substr(word_start_, pos_ - word_start_);
        return is_link_kind(kind) ? Verdict::Link : Verdict::Ordinary;
      }
    } else if (word_start_ == kNone) {
      word_start_ = pos_;
    }
    pos_ = next;
    if (word_start_ != kNone &&
        !could_become_link_kind(head.substr(word_start_, pos_ - word_start_)))
      return Verdict::Ordinary;
  }
  if (!whole) return Verdict::Undecided;
  if (word_start_ == kNone) return Verdict::Ordinary;  // white space only: no event
  return is_link_kind(head.substr(word_start_)) ? Verdict::Link : Verdict::Ordinary;
}

}  // namespace tarnwick::supervisor
