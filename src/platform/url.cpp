#include "platform/url.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <utility>

#include "platform/text.h"

namespace tarnwick::platform {
namespace {

using Error = std::unexpected<std::string>;

constexpr char32_t kEof = 0xFFFFFFFF;  // never a code point

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kInvalidScheme = "invalid scheme";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidHostChar = "invalid host character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

Error fail(std::string_view why) { return Error(std::string(why)); }

// ---------------------------------------------------------------------------
// Code points and UTF-8

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char32_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}
unsigned hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) append_percent_byte(out, static_cast<unsigned char>(b));
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(in[i + 2])));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialized
};

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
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

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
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

bool ends_in_a_number(std::string_view in) {
  const std::string_view trimmed = without_trailing_dot(in);
  const auto dot = trimmed.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view in) {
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

UIDNA* uts46() {
  // Shared by all threads: ICU's UTS #46 object is immutable once opened.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ICU always checks hyphens and DNS lengths; URLs ask for neither.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IdnaCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                             UErrorCode*);

std::optional<std::string> run_idna(IdnaCall call, std::string_view in, std::uint32_t* errors) {
  if (in.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  if (in.empty()) {
    *errors = UIDNA_ERROR_EMPTY_LABEL;
    return std::string();
  }
  std::string out(in.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // U_STRING_NOT_TERMINATED_WARNING is fine: the length is known.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    *errors = info.errors;
    return out;
  }
  return std::nullopt;
}

bool has_ace_label(std::string_view lowered) {
  for (std::size_t start = 0;;) {
    if (lowered.substr(start, 4) == "xn--") return true;
    const auto dot = lowered.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool has_right_to_left(std::string_view utf8) {
  for (char32_t c : decode_utf8(utf8)) {
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// Byte length of the label separator at `i` ('.' or one of the three that
// UTS #46 maps to it), or 0.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  const auto three = s.substr(i, 3);
  return three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1" ? 3 : 0;
}

// ICU rewrites its output in place label by label, which costs time in the
// product of length and label count. Domains with many labels therefore go
// through it in runs of whole labels; only the Bidi rule spans labels, and
// that is restored below.
constexpr std::size_t kLabelsPerRun = 32;

std::vector<std::string_view> label_runs(std::string_view utf8) {
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  std::size_t labels = 1;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = separator_length(utf8, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (labels == kLabelsPerRun) {
      runs.push_back(utf8.substr(start, i - start));
      start = i + length;
      labels = 1;
    } else {
      ++labels;
    }
    i += length;
  }
  runs.push_back(utf8.substr(start));
  return runs;
}

std::expected<std::string, std::string> idna_to_ascii(std::string_view utf8) {
  const auto runs = label_runs(utf8);
  std::vector<std::string> ascii(runs.size());
  std::vector<bool> right_to_left(runs.size(), false);
  bool any_right_to_left = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::uint32_t errors = 0;
    auto converted = run_idna(&uidna_nameToASCII_UTF8, runs[i], &errors);
    if (!converted || (errors & ~kIgnoredIdnaErrors) != 0) return fail(kInvalidIdn);
    if (runs.size() > 1 || (errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
      std::uint32_t decode_errors = 0;
      const auto decoded = run_idna(&uidna_nameToUnicodeUTF8, *converted, &decode_errors);
      if (!decoded) return fail(kInvalidIdn);
      // Without CheckHyphens a label must still not decode to one that
      // starts with "xn--"; ICU only reports that as a hyphen error.
      if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_ace_label(*decoded)) {
        return fail(kInvalidIdn);
      }
      right_to_left[i] = has_right_to_left(*decoded);
      any_right_to_left = any_right_to_left || right_to_left[i];
    }
    ascii[i] = std::move(*converted);
  }
  if (any_right_to_left) {
    // One right-to-left label anywhere puts every label under the Bidi rule:
    // a leading Hebrew label makes ICU check runs that have none of their own.
    static constexpr std::string_view kRtlLabel = "\xD7\x90.";
    static constexpr std::string_view kRtlAscii = "xn--4db.";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (right_to_left[i]) continue;
      std::uint32_t errors = 0;
      const auto checked =
          run_idna(&uidna_nameToASCII_UTF8, std::string(kRtlLabel) + std::string(runs[i]), &errors);
      if (!checked || (errors & ~kIgnoredIdnaErrors) != 0 ||
          checked->compare(0, kRtlAscii.size(), kRtlAscii) != 0) {
        return fail(kInvalidIdn);
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (i != 0) out += '.';
    out += ascii[i];
  }
  return out;
}

// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, nontransitional.
std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
  std::string result;
  bool ascii = true;
  for (char32_t c : domain) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    result.reserve(domain.size());
    for (char32_t c : domain) result += ascii_lower(c);
  }
  if (!ascii || has_ace_label(result)) {
    auto converted = idna_to_ascii(encode_utf8(domain));
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return fail(kInvalidIdn);
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return fail(kInvalidDomainChar);
    }
  }
  return result;
}

std::expected<Host, std::string> parse_opaque_host(std::u32string_view in) {
  Host host{in.empty() ? HostKind::Empty : HostKind::Opaque, {}};
  for (char32_t c : in) {
    if (is_forbidden_host_code_point(c)) return fail(kInvalidHostChar);
    append_encoded(host.text, c, EncodeSet::C0Control);
  }
  return host;
}

std::expected<Host, std::string> parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return fail(kInvalidIpv6);
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::unexpected(std::move(address.error()));
    return Host{HostKind::IPv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(in);

  const std::u32string domain = decode_utf8(percent_decode(encode_utf8(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(std::move(address.error()));
    return Host{HostKind::IPv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------
// Schemes and paths

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

template <class String>
bool is_windows_drive_letter(const String& s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<char32_t>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool equals_ignoring_case(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(s[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Everything up to a first ':' that is not a path, query or fragment
// delimiter looks like an attempted scheme.
std::string_view no_scheme_reason(std::u32string_view in) {
  for (char32_t c : in) {
    if (c == ':') return kInvalidScheme;
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
  }
  return kRelativeWithoutBase;
}

}  // namespace

// ---------------------------------------------------------------------------
// The state machine

class UrlParser {
 public:
  static std::expected<Url, std::string> run(std::string_view bytes);

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  static void shorten_path(Url& url) {
    auto& path = url.segments_;
    if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  static void set_host(Url& url, Host host) {
    url.host_kind_ = host.kind;
    url.host_ = std::move(host.text);
  }
};

std::expected<Url, std::string> UrlParser::run(std::string_view bytes) {
  std::u32string decoded = decode_utf8(bytes);

  // Leading and trailing C0 controls and spaces go; tabs and newlines go
  // wherever they are.
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string in;
  in.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) in += c;
  }
  decoded = std::u32string();

  const auto n = static_cast<std::ptrdiff_t>(in.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? in[i] : kEof; };

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;  // scheme-less states that collect raw code points
  std::string segment;    // the path segment being built, already encoded
  std::string scheme;
  bool special = false;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          scheme += ascii_lower(c);
          state = State::Scheme;
        } else {
          return fail(no_scheme_reason(in));
        }
        break;

      case State::Scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          scheme += ascii_lower(c);
        } else if (c == ':') {
          url.scheme_ = scheme;
          special = is_special_scheme(scheme);
          if (scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          return fail(no_scheme_reason(in));
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? url.password_ : url.username_) += "%40";
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, cp,
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          // The host state reads the buffered code points again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          // Saturates well above 65535 so endless digits cannot overflow.
          port_value = std::min<std::uint32_t>(port_value * 10 + (c - '0'), 1000000);
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (port_digits) {
            if (port_value > 65535) return fail(kInvalidPort);
            const auto port = static_cast<std::uint16_t>(port_value);
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = port;
            }
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::File:
        url.scheme_ = "file";
        url.host_kind_ = HostKind::Empty;
        url.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the letter becomes
            // the first path segment.
            segment = encode_utf8(buffer);
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(std::move(host.error()));
            if (host->kind == HostKind::Domain && host->text == "localhost") {
              host = Host{HostKind::Empty, {}};
            }
            set_host(url, std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(segment)) {
            shorten_path(url);
            if (!slash) url.segments_.emplace_back();
          } else if (is_single_dot_segment(segment)) {
            if (!slash) url.segments_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.segments_.empty() &&
                is_windows_drive_letter(segment)) {
              segment[1] = ':';
            }
            url.segments_.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          append_encoded(segment, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that
          // the serialized URL keeps it.
          const char32_t next = at(p + 1);
          url.opaque_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query_, c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

// ---------------------------------------------------------------------------
// Url

std::expected<Url, std::string> Url::parse(std::string_view input) { return UrlParser::run(input); }

std::optional<std::string> Url::host() const {
  if (host_kind_ == HostKind::None) return std::nullopt;
  return host_;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "sc:/.//x" from reading back as a URL with host "x".
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::expected<std::string, std::string> parse_absolute_url(std::string_view input) {
  auto url = Url::parse(input);
  if (!url) return std::unexpected(std::move(url.error()));
  return url->href();
}

}  // namespace tarnwick::platform
