// The short English reasons the URL parser gives for refusing an address.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::url::detail {

inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kInvalidScheme = "invalid scheme";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainChar = "invalid domain character";
inline constexpr std::string_view kInvalidHostChar = "invalid host character";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";

using Error = std::unexpected<std::string>;

inline Error fail(std::string_view why) { return Error(std::string(why)); }

}  // namespace tarnwick::url::detail
