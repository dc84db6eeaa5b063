#pragma once

// WHATWG URL parsing for absolute addresses (no base URL).
//
// The console window validates every address before it opens it, and shows
// the parser's message as it is when the address is refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnwick::url {

enum class HostKind {
  None,    // no host at all ("mailto:a@b", "sc:/p")
  Empty,   // the empty host ("file:///p", "sc:///p")
  Domain,  // an ASCII domain after IDNA processing
  IPv4,
  IPv6,
  Opaque,  // host of a non-special URL, kept percent-encoded
};

// A parsed URL. Every component is stored in its serialized (ASCII) form.
// A plain value: its const members may run on any thread at once.
class Url {
 public:
  // Parses `input` as an absolute URL. Bytes that are not valid UTF-8 are
  // decoded as U+FFFD first. The error is a short English reason. Any thread.
  static Result<Url> parse(std::string_view input);

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  HostKind host_kind() const { return host_kind_; }
  // Serialized host: "example.com", "127.0.0.1", "[::1]", "" for the empty
  // host; nullopt when there is none.
  std::optional<std::string> host() const;
  // nullopt when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Segments of a hierarchical path; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return segments_; }
  // The path as it appears in the href ("/a/b", or the opaque path itself).
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  std::string href() const;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialized; meaningful unless host_kind_ is None
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;  // the path when opaque_path_
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// An IPv6 address (16 bytes, network order) as the URL Standard writes a host:
// in brackets, lowercase hex, the first longest run of two or more zero
// pieces compressed, never a dotted IPv4 tail ("[::1:2]", "[::ffff:102:304]").
// Any thread.
std::string serialize_ipv6_host(const std::array<std::uint8_t, 16>& address);

// The serialized href of `input` parsed as an absolute URL, or why it is not
// one (for example "relative URL without a base", "invalid port number").
// Any thread.
Result<std::string> parse_absolute_url(std::string_view input);

}  // namespace tarnwick::url
