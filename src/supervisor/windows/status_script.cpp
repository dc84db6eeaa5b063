#include "supervisor/windows/status_script.h"

#include <nlohmann/json.hpp>

namespace tarnwick::supervisor {
namespace {

constexpr std::string_view kGuard = "window.tarnwickSetStatus && window.tarnwickSetStatus(";

std::string text_literal(std::string_view text) {
  return json_string_literal(text).value_or("\"\"");
}

std::string optional_literal(const std::optional<std::string>& value) {
  if (!value) return "null";
  return json_string_literal(*value).value_or("null");
}

}  // namespace

std::optional<std::string> json_string_literal(std::string_view text) {
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // invalid UTF-8
  }
}

std::string status_call(std::string_view text, const std::optional<std::string>& hint) {
  std::string script(kGuard);
  script += text_literal(text);
  script += ", ";
  script += optional_literal(hint);
  script += ");";
  return script;
}

std::string status_call(std::string_view text, const std::optional<std::string>& hint,
                        const std::optional<std::string>& detail, bool failed, bool retry) {
  std::string script(kGuard);
  script += text_literal(text);
  script += ", ";
  script += optional_literal(hint);
  script += ", ";
  script += optional_literal(detail);
  script += failed ? ", true" : ", false";
  script += retry ? ", true);" : ", false);";
  return script;
}

void inject_status(platform::Window& window, std::string_view text,
                   const std::optional<std::string>& hint) {
  (void)window.eval(status_call(text, hint));
}

void inject_status(platform::Window& window, std::string_view text,
                   const std::optional<std::string>& hint, const std::optional<std::string>& detail,
                   bool failed, bool retry) {
  (void)window.eval(status_call(text, hint, detail, failed, retry));
}

}  // namespace tarnwick::supervisor
