#include "url/url_ip.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "url/url_code_points.h"
#include "url/url_errors.h"

namespace tarnwick::url::detail {
namespace {

// Big enough to tell "too large for any part" apart, small enough that
// saturating arithmetic never overflows.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// One dotted part: decimal, 0x-hex or 0-octal. nullopt when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (c >= '0' && c < '0' + std::min(radix, 10u)) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kIpv4NumberCap);
  }
  return value;
}

// A dotted address may end in one dot; the empty part after it is dropped.
std::string_view without_trailing_dot(std::string_view in) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  return in;
}

}  // namespace

Result<Ipv6Address> parse_ipv6(std::u32string_view in) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto c = [&](std::size_t at) { return at < in.size() ? in[at] : kEof; };

  if (c(p) == ':') {
    if (c(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece_index;
  }
  while (c(p) != kEof) {
    if (piece_index == 8) return fail(kInvalidIpv6);
    if (c(p) == ':') {
      if (compress != -1) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(c(p))) {
      value = value * 0x10 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      // Embedded IPv4: the last two pieces written as a dotted quad.
      if (length == 0) return fail(kInvalidIpv6);
      p -= length;
      if (piece_index > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (!is_ascii_digit(c(p))) return fail(kInvalidIpv6);
        while (is_ascii_digit(c(p))) {
          const int number = static_cast<int>(c(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (c(p) == ':') {
      ++p;
      if (c(p) == kEof) return fail(kInvalidIpv6);
    } else if (c(p) != kEof) {
      return fail(kInvalidIpv6);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& pieces) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    const unsigned v = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool ends_in_a_number(std::string_view in) {
  const std::string_view trimmed = without_trailing_dot(in);
  const auto dot = trimmed.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view in) {
  in = without_trailing_dot(in);
  if (std::count(in.begin(), in.end(), '.') > 3) return fail(kInvalidIpv4);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t n = 0;
  for (std::size_t start = 0;;) {
    const auto dot = in.find('.', start);
    const auto part =
        dot == std::string_view::npos ? in.substr(start) : in.substr(start, dot - start);
    const auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers[n++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // The last part fills all the bytes the others left.
  if (numbers[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) return fail(kInvalidIpv4);
  std::uint64_t address = numbers[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

}  // namespace tarnwick::url::detail
