// The script calls that push a status into the embedded status page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::supervisor {

// A JSON string literal (RFC 8259), which is also a valid script string
// literal; nothing when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text);

// "window.tarnwickSetStatus && window.tarnwickSetStatus(text, hint);"
std::string status_call(std::string_view text, const std::optional<std::string>& hint);

// The four-argument form: text, hint, detail, failed.
std::string status_call(std::string_view text, const std::optional<std::string>& hint,
                        const std::optional<std::string>& detail, bool failed);

}  // namespace tarnwick::supervisor
