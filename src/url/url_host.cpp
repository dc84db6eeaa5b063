#include "url/url_host.h"

#include <utility>

#include "base/text.h"
#include "url/url_code_points.h"
#include "url/url_errors.h"
#include "url/url_idna.h"
#include "url/url_ip.h"
#include "url/url_percent.h"

namespace tarnwick::url::detail {
namespace {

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

Result<Host> parse_opaque_host(std::u32string_view in) {
  Host host{in.empty() ? HostKind::Empty : HostKind::Opaque, {}};
  for (char32_t c : in) {
    if (is_forbidden_host_code_point(c)) return fail(kInvalidHostChar);
    append_encoded(host.text, c, EncodeSet::C0Control);
  }
  return host;
}

}  // namespace

Result<Host> parse_host(std::u32string_view in, bool is_opaque) {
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
  for (char ch : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return fail(kInvalidDomainChar);
    }
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(std::move(address.error()));
    return Host{HostKind::IPv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace tarnwick::url::detail
