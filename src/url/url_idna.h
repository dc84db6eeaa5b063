// Domain names to ASCII: lowercasing, or ICU's UTS #46 processing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::url::detail {

// An all-ASCII domain is lowercased and nothing more. Any other goes through
// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, nontransitional. Fails on an empty
// result. Any thread.
Result<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace tarnwick::url::detail
