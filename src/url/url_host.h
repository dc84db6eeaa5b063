// The host of a URL: IPv6 in brackets, an opaque host for non-special
// schemes, else a domain or an IPv4 address.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace tarnwick::url::detail {

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialized
};

// `in` is the host's text as it stands in the URL, still percent-encoded.
Result<Host> parse_host(std::u32string_view in, bool is_opaque);

}  // namespace tarnwick::url::detail
