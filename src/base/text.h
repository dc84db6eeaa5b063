#pragma once

// Small text helpers shared by every module that shows OS errors, paths or
// untrusted bytes to the user. All are stateless: any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick {

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal subpart
// (the WHATWG / Unicode recommended practice).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes the code point at byte `i` and moves `i` past it; an ill-formed
// sequence gives U+FFFD and moves past its maximal subpart, as lossy_utf8 does.
char32_t next_code_point(std::string_view bytes, std::size_t& i);

// The whole of `bytes` decoded by next_code_point.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Whole seconds from the Unix epoch to `when`, rounded down; 0 before the
// epoch.
std::int64_t unix_seconds(std::chrono::system_clock::time_point when);

// unix_seconds of the system clock's present.
std::int64_t unix_seconds_now();

// Fills the "{}" placeholders of a message template in order; placeholders
// beyond the values given stay as they are.
std::string fill_template(std::string_view templ, std::initializer_list<std::string_view> values);

}  // namespace tarnwick
