#include "url/url_parser.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "url/url_code_points.h"
#include "url/url_errors.h"
#include "url/url_host.h"
#include "url/url_percent.h"
#include "url/url_scheme.h"

namespace tarnwick::url {
namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::fail;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::kEof;

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// wherever they are.
std::u32string trimmed_code_points(std::string_view bytes) {
  const std::u32string decoded = decode_utf8(bytes);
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
  return in;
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
    if (c == ':') return detail::kInvalidScheme;
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
  }
  return detail::kRelativeWithoutBase;
}

}  // namespace

Result<Url> UrlParser::run(std::string_view bytes) {
  return UrlParser(trimmed_code_points(bytes)).parse();
}

UrlParser::UrlParser(std::u32string input)
    : in_(std::move(input)), n_(static_cast<std::ptrdiff_t>(in_.size())) {}

// A state that reads a code point again steps the pointer back; one that
// skips the next steps it on.
Result<Url> UrlParser::parse() {
  for (p_ = 0;; ++p_) {
    if (auto stepped = step(at(p_)); !stepped) return std::unexpected(std::move(stepped.error()));
    if (p_ >= n_) break;
  }
  return std::move(url_);
}

UrlParser::Step UrlParser::step(char32_t c) {
  switch (state_) {
    case State::SchemeStart:
      return scheme_start(c);
    case State::Scheme:
      return scheme(c);
    case State::SpecialAuthoritySlashes:
      return special_authority_slashes(c);
    case State::SpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes(c);
    case State::PathOrAuthority:
      return path_or_authority(c);
    case State::Authority:
      return authority(c);
    case State::Host:
      return host(c);
    case State::Port:
      return port(c);
    case State::File:
      return file(c);
    case State::FileSlash:
      return file_slash(c);
    case State::FileHost:
      return file_host(c);
    case State::PathStart:
      return path_start(c);
    case State::Path:
      return path(c);
    case State::OpaquePath:
      return opaque_path(c);
    case State::Query:
      return query(c);
    case State::Fragment:
      return fragment(c);
  }
  return {};
}

char32_t UrlParser::at(std::ptrdiff_t i) const { return i >= 0 && i < n_ ? in_[i] : kEof; }

bool UrlParser::ends_part(char32_t c) const {
  return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
}

// ---------------------------------------------------------------------------
// Scheme states

UrlParser::Step UrlParser::scheme_start(char32_t c) {
  if (!is_ascii_alpha(c)) return fail(no_scheme_reason(in_));
  scheme_buffer_ += ascii_lower(c);
  state_ = State::Scheme;
  return {};
}

UrlParser::Step UrlParser::scheme(char32_t c) {
  if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
    scheme_buffer_ += ascii_lower(c);
    return {};
  }
  if (c != ':') return fail(no_scheme_reason(in_));
  url_.scheme_ = scheme_buffer_;
  special_ = detail::is_special_scheme(scheme_buffer_);
  if (scheme_buffer_ == "file") {
    state_ = State::File;
  } else if (special_) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (at(p_ + 1) == '/') {
    state_ = State::PathOrAuthority;
    ++p_;
  } else {
    url_.opaque_path_ = true;
    state_ = State::OpaquePath;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Authority states

UrlParser::Step UrlParser::special_authority_slashes(char32_t c) {
  if (c == '/' && at(p_ + 1) == '/') {
    ++p_;
  } else {
    --p_;
  }
  state_ = State::SpecialAuthorityIgnoreSlashes;
  return {};
}

UrlParser::Step UrlParser::special_authority_ignore_slashes(char32_t c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --p_;
  }
  return {};
}

UrlParser::Step UrlParser::path_or_authority(char32_t c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

UrlParser::Step UrlParser::authority(char32_t c) {
  if (c == '@') {
    if (at_sign_seen_) (password_token_seen_ ? url_.password_ : url_.username_) += "%40";
    at_sign_seen_ = true;
    for (char32_t cp : buffer_) {
      if (cp == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_, cp,
                     EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (ends_part(c)) {
    if (at_sign_seen_ && buffer_.empty()) return fail(detail::kEmptyHost);
    // The host state reads the buffered code points again.
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_ += c;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Host and port

UrlParser::Step UrlParser::host(char32_t c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail(detail::kEmptyHost);
    if (auto taken = take_host(!special_); !taken) return taken;
    state_ = State::Port;
  } else if (ends_part(c)) {
    --p_;
    if (special_ && buffer_.empty()) return fail(detail::kEmptyHost);
    if (auto taken = take_host(!special_); !taken) return taken;
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += c;
  }
  return {};
}

UrlParser::Step UrlParser::port(char32_t c) {
  if (is_ascii_digit(c)) {
    // Saturates well above 65535 so endless digits cannot overflow.
    port_value_ = std::min<std::uint32_t>(port_value_ * 10 + (c - '0'), 1000000);
    port_digits_ = true;
    return {};
  }
  if (!ends_part(c)) return fail(detail::kInvalidPort);
  if (port_digits_) {
    if (port_value_ > 65535) return fail(detail::kInvalidPort);
    const auto port = static_cast<std::uint16_t>(port_value_);
    if (detail::default_port(url_.scheme_) == port) {
      url_.port_.reset();
    } else {
      url_.port_ = port;
    }
  }
  state_ = State::PathStart;
  --p_;
  return {};
}

UrlParser::Step UrlParser::take_host(bool opaque) {
  auto host = detail::parse_host(buffer_, opaque);
  if (!host) return std::unexpected(std::move(host.error()));
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->text);
  buffer_.clear();
  return {};
}

// ---------------------------------------------------------------------------
// File states

UrlParser::Step UrlParser::file(char32_t c) {
  url_.scheme_ = "file";
  url_.host_kind_ = HostKind::Empty;
  url_.host_.clear();
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

UrlParser::Step UrlParser::file_slash(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

UrlParser::Step UrlParser::file_host(char32_t c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += c;
    return {};
  }
  --p_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/x" names a drive, not a host: the letter becomes the first
    // path segment.
    segment_ = detail::encode_utf8(buffer_);
    buffer_.clear();
    state_ = State::Path;
  } else if (buffer_.empty()) {
    url_.host_kind_ = HostKind::Empty;
    url_.host_.clear();
    state_ = State::PathStart;
  } else {
    if (auto taken = take_host(false); !taken) return taken;
    if (url_.host_kind_ == HostKind::Domain && url_.host_ == "localhost") {
      url_.host_kind_ = HostKind::Empty;
      url_.host_.clear();
    }
    state_ = State::PathStart;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Path states

UrlParser::Step UrlParser::path_start(char32_t c) {
  if (special_) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --p_;
  }
  return {};
}

UrlParser::Step UrlParser::path(char32_t c) {
  if (!ends_part(c)) {
    append_encoded(segment_, c, EncodeSet::Path);
    return {};
  }
  end_segment(c);
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  }
  return {};
}

void UrlParser::end_segment(char32_t c) {
  const bool slash = c == '/' || (special_ && c == '\\');
  if (is_double_dot_segment(segment_)) {
    shorten_path();
    if (!slash) url_.segments_.emplace_back();
  } else if (is_single_dot_segment(segment_)) {
    if (!slash) url_.segments_.emplace_back();
  } else {
    if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(segment_)) {
      segment_[1] = ':';
    }
    url_.segments_.push_back(std::move(segment_));
  }
  segment_.clear();
}

void UrlParser::shorten_path() {
  auto& path = url_.segments_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

UrlParser::Step UrlParser::opaque_path(char32_t c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded so that the
    // serialized URL keeps it.
    const char32_t next = at(p_ + 1);
    url_.opaque_ += (next == '?' || next == '#') ? "%20" : " ";
  } else if (c != kEof) {
    append_encoded(url_.opaque_, c, EncodeSet::C0Control);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Query and fragment states

UrlParser::Step UrlParser::query(char32_t c) {
  if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    append_encoded(*url_.query_, c, special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  return {};
}

UrlParser::Step UrlParser::fragment(char32_t c) {
  if (c != kEof) append_encoded(*url_.fragment_, c, EncodeSet::Fragment);
  return {};
}

void UrlParser::start_query() {
  url_.query_.emplace();
  state_ = State::Query;
}

void UrlParser::start_fragment() {
  url_.fragment_.emplace();
  state_ = State::Fragment;
}

}  // namespace tarnwick::url
