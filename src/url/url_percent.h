// Percent-encoding and -decoding of URL components.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::url::detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `c`, as the percent-encoded bytes of its UTF-8 form when it is in `set`.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

// Every "%" followed by two hex digits becomes the byte they name; the rest
// stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace tarnwick::url::detail
