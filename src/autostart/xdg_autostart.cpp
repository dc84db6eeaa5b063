#include "autostart/xdg_autostart.h"

#include "platform/paths.h"

namespace tarnwick::autostart {
namespace {

constexpr std::string_view kEntryName = "Tarnwick";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool is_exec_reserved(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

// The general escaping of desktop entry string values, applied on top of the
// Exec quoting (so a literal backslash in a quoted argument becomes four).
std::string escape_entry_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(std::string_view identifier) {
  auto config = platform::xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  return *config / "autostart" / (std::string(identifier) + ".desktop");
}

std::string exec_quote(std::string_view argument, bool always) {
  bool quote = always || argument.empty();
  for (char c : argument) quote = quote || is_exec_reserved(c);

  std::string out;
  if (quote) out.push_back('"');
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    // Field codes are expanded after unquoting, so a literal percent is doubled either way.
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string autostart_desktop_entry(const std::vector<std::string>& program) {
  std::string exec;
  for (size_t i = 0; i < program.size(); ++i) {
    if (i > 0) exec.push_back(' ');
    exec += exec_quote(program[i], i == 0);
  }
  std::string out = "[Desktop Entry]\nType=Application\nName=";
  out += kEntryName;
  out += "\nExec=" + escape_entry_string(exec) + "\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

// The desktop entry keys that keep an autostart entry from running: Hidden
// (the entry counts as deleted) and GNOME's own switch, in the main group.
bool desktop_entry_switched_off(std::string_view text) {
  bool main_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!main_group || eq == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, eq));
    const auto value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace tarnwick::autostart
