#include "base/text.h"

#include <chrono>
#include <cstring>

namespace tarnwick {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or, when it is
// ill-formed, the negated length of its maximal subpart (at least 1).
int sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;

  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }

  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const unsigned char b = byte(i + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return -k;
  }
  return need + 1;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

char32_t next_code_point(std::string_view bytes, std::size_t& i) {
  const int n = sequence_length(bytes, i);
  if (n < 0) {
    i += static_cast<size_t>(-n);
    return U'\uFFFD';
  }
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  char32_t cp = n == 1   ? byte(0)
                : n == 2 ? (byte(0) & 0x1F)
                : n == 3 ? (byte(0) & 0x0F)
                         : (byte(0) & 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (byte(static_cast<size_t>(k)) & 0x3F);
  i += static_cast<size_t>(n);
  return cp;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) out += next_code_point(bytes, i);
  return out;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point when) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string fill_template(std::string_view templ, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  size_t pos = 0;
  while (value != values.end()) {
    const size_t hole = templ.find("{}", pos);
    if (hole == std::string_view::npos) break;
    out.append(templ.substr(pos, hole - pos));
    out.append(*value++);
    pos = hole + 2;
  }
  out.append(templ.substr(pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tarnwick
