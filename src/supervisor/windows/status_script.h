// The status page's one script function, tarnwickSetStatus, and pushing a
// status into a window that shows the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace tarnwick::supervisor {

// A JSON string literal (RFC 8259), which is also a valid script string
// literal; nothing when the text is not valid UTF-8.
std::optional<std::string> json_string_literal(std::string_view text);

// "window.tarnwickSetStatus && window.tarnwickSetStatus(text, hint);"
std::string status_call(std::string_view text, const std::optional<std::string>& hint);

// The splash's form: text, hint, detail, failed and whether the page offers
// its 重试 button.
std::string status_call(std::string_view text, const std::optional<std::string>& hint,
                        const std::optional<std::string>& detail, bool failed, bool retry);

// Evaluates the status call in `window`, in either form; errors are dropped.
// Any thread (window handles are).
void inject_status(platform::Window& window, std::string_view text,
                   const std::optional<std::string>& hint);
void inject_status(platform::Window& window, std::string_view text,
                   const std::optional<std::string>& hint, const std::optional<std::string>& detail,
                   bool failed, bool retry);

}  // namespace tarnwick::supervisor
