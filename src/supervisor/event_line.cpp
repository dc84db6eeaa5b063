#include "supervisor/event_line.h"

#include <vector>

#include "platform/text.h"

namespace tarnwick::supervisor {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = platform::next_code_point(s, i);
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

}  // namespace tarnwick::supervisor
