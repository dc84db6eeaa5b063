// What a fallible operation returns: a value, or the display text of what went wrong.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

inline Status ok() { return {}; }
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// "<action>失败：<reason>", the shape of every failure text.
std::string failure_text(std::string_view action, std::string_view reason);
// "<action> <path> 失败：<reason>", the path in its display form.
std::string failure_text(std::string_view action, const std::filesystem::path& path,
                         std::string_view reason);

}  // namespace tarnwick
