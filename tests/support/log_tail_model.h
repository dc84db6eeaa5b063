// The end of a log worked out the slow, obvious way, from the whole file at
// once: the last lines, then text (invalid UTF-8 as U+FFFD), then terminal
// control sequences removed, then the last 2000 characters. What a tail read
// from the end of the file must equal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::testing {

std::string whole_file_tail(std::string_view bytes, std::size_t lines);

}  // namespace tarnwick::testing
