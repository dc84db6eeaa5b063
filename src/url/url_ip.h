// IP address hosts: IPv4 in any of its dotted forms, IPv6 with or without
// an embedded IPv4 tail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The text between the brackets of an IPv6 host.
Result<Ipv6Address> parse_ipv6(std::u32string_view in);
// "[...]", lowercase hex, the first longest run of zero pieces compressed.
std::string serialize_ipv6(const Ipv6Address& pieces);

// True when the last label (a trailing dot ignored) is a number in any
// radix, so the whole domain must parse as an IPv4 address.
bool ends_in_a_number(std::string_view in);
// Up to four dotted parts, each decimal, 0x-hex or 0-octal.
Result<std::uint32_t> parse_ipv4(std::string_view in);
std::string serialize_ipv4(std::uint32_t address);

}  // namespace tarnwick::url::detail
