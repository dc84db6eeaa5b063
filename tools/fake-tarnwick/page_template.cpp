/*
 * Builds page text from templates in one left-to-right pass, and escapes text that a caller wants
 * to put into a page as a script literal.
 */
#include "page_template.h"

#include <unistd.h>

#include <cstdlib>

namespace fake_tarnwick {

std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(page.size());
  while (true) {
    const auto open = page.find("{{");
    if (open == std::string_view::npos) break;
    const auto close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out += page.substr(0, open);
    const auto name = page.substr(open + 2, close - open - 2);
    const std::pair<std::string_view, std::string>* found = nullptr;
    for (const auto& value : values) {
      // The loop runs on after a match, so the last of two entries with one name wins.
      if (value.first == name) found = &value;
    }
    if (!found) {
      const std::string why = "fake-tarnwick: a page template wants {{" + std::string(name) +
                              "}}, which it was not given\n";
      (void)!::write(STDERR_FILENO, why.data(), why.size());
      std::_Exit(2);
    }
    out += found->second;
    // Only the template moves on: an inserted value is not scanned again, so "{{" inside it stays
    // plain text.
    page.remove_prefix(close + 2);
  }
  out += page;
  return out;
}

std::string script_string(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (char ch : text) {
    // Unsigned, so UTF-8 bytes from 0x80 up don't count as control characters; "<" comes out as
    // \x3c.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("\\'\"<>&").find(ch) != std::string_view::npos) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "'";
}

}  // namespace fake_tarnwick
