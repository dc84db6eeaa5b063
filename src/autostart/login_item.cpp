#include "autostart/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "autostart/launch_agent.h"
#include "autostart/xdg_autostart.h"
#include "base/result.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace tarnwick::autostart {
namespace {

// Far beyond any entry we or a desktop's startup tool write.
constexpr std::size_t kEntryReadLimit = 64 * 1024;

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

}  // namespace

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

bool LoginItem::switched_off(std::string_view text) const {
  return format_ == LoginItemFormat::LaunchAgent ? launch_agent_switched_off(text)
                                                 : desktop_entry_switched_off(text);
}

Result<std::filesystem::path> LoginItem::entry_path() const {
  return format_ == LoginItemFormat::LaunchAgent ? launch_agent_path(identifier_)
                                                 : autostart_entry_path(identifier_);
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

Result<Registration> LoginItem::registration() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = platform::read_file(*path, kEntryReadLimit);
  if (!text) {
    if (text.error().err == ENOENT || text.error().err == ENOTDIR) return Registration{};
    return fail(failure_text("读取", *path, text.error().text()));
  }
  auto wanted = entry_text();
  Registration now;
  now.present = true;
  now.current = wanted && *text == *wanted;
  now.marked_off = switched_off(*text);
  // A launch agent the user has disallowed in System Settings will not run either.
  now.enabled = !now.marked_off && !disallowed(*path);
  return now;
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
