#include "support/log_tail_model.h"

#include <vector>

#include "base/text.h"

namespace tarnwick::testing {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string whole_file_tail(std::string_view bytes, std::size_t lines) {
  if (lines == 0) return {};
  // A line feed ends a line (and takes a CR before it); a last line may lack one.
  std::vector<std::string_view> all;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      all.push_back(bytes.substr(pos));
      break;
    }
    std::string_view line = bytes.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    all.push_back(line);
    pos = nl + 1;
  }
  std::string joined;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    joined += all[i];
    if (i + 1 < all.size()) joined += '\n';
  }
  const std::string text = lossy_utf8(joined);

  std::string stripped;
  enum { Normal, AfterEsc, InSequence } state = Normal;
  for (char c : text) {
    switch (state) {
      case Normal:
        if (c == '\x1b')
          state = AfterEsc;
        else
          stripped += c;
        break;
      case AfterEsc:
        if (c == '[') {
          state = InSequence;
        } else if (c == '\x1b') {
          state = AfterEsc;
        } else {
          stripped += c;
          state = Normal;
        }
        break;
      case InSequence:
        if (is_ascii_letter(c)) state = Normal;
        break;
    }
  }

  // The last 2000 scalar values.
  std::size_t count = 0;
  for (std::size_t i = stripped.size(); i-- > 0;) {
    if ((static_cast<unsigned char>(stripped[i]) & 0xC0) != 0x80 && ++count == 2000) {
      return stripped.substr(i);
    }
  }
  return stripped;
}

}  // namespace tarnwick::testing
