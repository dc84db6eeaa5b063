#include "autostart/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/result.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace tarnwick::autostart {
namespace {

constexpr std::string_view kEntryName = "Tarnwick";
// Far beyond any entry we or a desktop's startup tool write.
constexpr std::size_t kEntryReadLimit = 64 * 1024;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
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

// launchd skips an agent whose Disabled key is true (XML form; a binary
// property list is taken as enabled).
bool launch_agent_switched_off(std::string_view text) {
  constexpr std::string_view kKey = "<key>Disabled</key>";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return false;
  const auto rest = text.substr(at + kKey.size());
  const auto value = rest.find_first_not_of(" \t\r\n");
  return value != std::string_view::npos && rest.substr(value).starts_with("<true/>");
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Neither format can carry every byte: both files are UTF-8 text, and control
// characters have no faithful form in an Exec line or in XML 1.0.
Status check_writable(std::string_view what, std::string_view text) {
  if (!is_valid_utf8(text)) {
    return fail(std::string(what) + "不是有效的 UTF-8 文本：" + lossy_utf8(text));
  }
  if (has_control_character(text)) {
    return fail(std::string(what) + "含有控制字符：" + lossy_utf8(text));
  }
  return ok();
}

void append_xml_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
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

std::string launch_agent_plist(const std::string& label, const std::vector<std::string>& program) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>";
  append_xml_text(out, label);
  out += "</string>\n\t<key>ProgramArguments</key>\n\t<array>\n";
  for (const auto& argument : program) {
    out += "\t\t<string>";
    append_xml_text(out, argument);
    out += "</string>\n";
  }
  // Without a ProcessType launchd throttles the job's CPU and I/O; this one
  // is the application the user works with, and its server.
  out +=
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>ProcessType</key>\n"
      "\t<string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n";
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

bool entry_switched_off(LoginItemFormat format, std::string_view text) {
  return format == LoginItemFormat::LaunchAgent ? launch_agent_switched_off(text)
                                                : desktop_entry_switched_off(text);
}

LoginItem::LoginItem(std::string identifier, std::filesystem::path executable,
                     std::vector<std::string> arguments, LoginItemFormat format,
                     LoginApprovalQuery approval)
    : identifier_(std::move(identifier)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      format_(format),
      approval_(std::move(approval)) {}

bool LoginItem::disallowed(const std::filesystem::path& path) const {
  return format_ == LoginItemFormat::LaunchAgent && approval_ &&
         approval_(path) == LoginApproval::Disallowed;
}

Result<std::filesystem::path> LoginItem::entry_path() const {
  if (format_ == LoginItemFormat::LaunchAgent) {
    auto home = platform::home_directory();
    if (!home) return fail(home.error());
    return *home / "Library" / "LaunchAgents" / (identifier_ + ".plist");
  }
  auto config = platform::xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return fail(config.error());
  return *config / "autostart" / (identifier_ + ".desktop");
}

Result<std::string> LoginItem::entry_text() const {
  const std::string& exe = executable_.native();
  if (exe.empty() || !executable_.is_absolute()) {
    return fail("开机自启动项的程序路径不是绝对路径：" + display_path(executable_));
  }
  if (auto checked = check_writable("开机自启动项的程序路径", exe); !checked) {
    return fail(checked.error());
  }
  for (const auto& argument : arguments_) {
    if (auto checked = check_writable("开机自启动项的参数", argument); !checked) {
      return fail(checked.error());
    }
  }
  if (auto checked = check_writable("开机自启动项的标识", identifier_); !checked) {
    return fail(checked.error());
  }
  std::vector<std::string> program{exe};
  program.insert(program.end(), arguments_.begin(), arguments_.end());
  if (format_ == LoginItemFormat::LaunchAgent) return launch_agent_plist(identifier_, program);
  return autostart_desktop_entry(program);
}

Result<LoginItem::State> LoginItem::state() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = platform::read_file(*path, kEntryReadLimit);
  if (!text) {
    if (text.error().err == ENOENT || text.error().err == ENOTDIR) return State{};
    return fail(failure_text("读取", *path, text.error().text()));
  }
  auto wanted = entry_text();
  State state;
  state.present = true;
  state.current = wanted && *text == *wanted;
  // A launch agent the user has disallowed in System Settings will not run either.
  state.enabled = !entry_switched_off(format_, *text) && !disallowed(*path);
  return state;
}

Result<bool> LoginItem::is_enabled() const {
  auto now = state();
  if (!now) return fail(now.error());
  return now->enabled;
}

Status LoginItem::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = entry_text();
  if (!text) return fail(text.error());

  const auto dir = path->parent_path();
  // 0700 as the XDG base directory rules ask for directories they create.
  if (auto made = platform::make_directories(dir, 0700); !made) {
    return fail(failure_text("创建目录", dir, made.error().text()));
  }
  // launchd ignores agents that others may write to, whatever the umask says.
  platform::ReplaceOptions options;
  options.mode = 0644;
  auto replaced = platform::replace_file(*path, *text, options);
  if (!replaced) return fail(replaced.error().text());
  if (disallowed(*path)) return fail(std::string(kLoginItemDisallowed));
  return ok();
}

Status LoginItem::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) {
      return fail(failure_text("删除", *path, platform::OsError(err).text()));
    }
  }
  return ok();
}

}  // namespace tarnwick::autostart
