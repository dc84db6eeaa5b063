// Our own launch-at-login registration: one plain file per user.
//
// macOS: a per-user launch agent, ~/Library/LaunchAgents/<identifier>.plist.
// Elsewhere: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop
// (~/.config/autostart when XDG_CONFIG_HOME is unset or relative).
// Both formats are built everywhere so both can be tested everywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/login_approval.h"
#include "base/result.h"

namespace tarnwick::autostart {

enum class LoginItemFormat { LaunchAgent, XdgAutostart };

#ifdef __APPLE__
inline constexpr LoginItemFormat kNativeLoginItemFormat = LoginItemFormat::LaunchAgent;
#else
inline constexpr LoginItemFormat kNativeLoginItemFormat = LoginItemFormat::XdgAutostart;
#endif

// The reason enable() gives when the system keeps a launch agent from
// running: the user switched it off in System Settings.
inline constexpr std::string_view kLoginItemDisallowed =
    "Tarnwick 已在“系统设置 > 通用 > 登录项”中被关闭，请在那里允许它在后台运行";

// Holds nothing that changes after construction: is_enabled, entry_path and
// entry_text may run on any thread (they read the environment, so not while
// another thread changes it). enable and disable write through one temporary
// file beside the entry.
// REQUIRES: no two enable/disable calls for the same entry at once.
class LoginItem {
 public:
  // `approval` is asked about a launch agent's file (macOS 13 and later
  // answer through Service Management; tests pass their own).
  LoginItem(std::string identifier, std::filesystem::path executable,
            std::vector<std::string> arguments = {"--hidden"},
            LoginItemFormat format = kNativeLoginItemFormat,
            LoginApprovalQuery approval = system_login_approval);

  // What stands at the entry path. The path is named for our identifier, so
  // any entry there is ours, whoever wrote it last.
  struct State {
    bool present = false;  // an entry is there
    bool current = false;  // it holds exactly what enable() would write now
    bool enabled = false;  // login starts it: present and not switched off in it
  };

  // Fails when the path cannot be read (a directory, a FIFO, a device there).
  Result<State> state() const;
  // state().enabled: an older copy (another executable, lines a desktop's
  // startup tool added) still starts the shell at login; one switched off
  // (Hidden=true, X-GNOME-Autostart-enabled=false, Disabled) does not, nor
  // does a launch agent that the system reports as disallowed by the user.
  Result<bool> is_enabled() const;
  // Creates missing directories and replaces the file atomically. For a
  // launch agent the user has disallowed, the file is written (the user's
  // switch in System Settings then starts it) and the result is
  // kLoginItemDisallowed.
  Status enable();
  // Removes the file, whatever it holds; a file that is already gone is success.
  Status disable();

  // Where the file lives, resolved from the environment at each call.
  Result<std::filesystem::path> entry_path() const;
  // The file's text, or why this executable cannot be written into it.
  Result<std::string> entry_text() const;

 private:
  // Whether the system keeps the launch agent at `path` from running.
  bool disallowed(const std::filesystem::path& path) const;

  std::string identifier_;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
  LoginItemFormat format_;
  LoginApprovalQuery approval_;
};

// Property list for a launch agent that runs `program` with `arguments` at login.
std::string launch_agent_plist(const std::string& label, const std::vector<std::string>& program);

// Desktop entry whose Exec line runs exactly `program` (the first element is
// the executable; it is always quoted, the others only when needed).
std::string autostart_desktop_entry(const std::vector<std::string>& program);

// One argument quoted for an Exec line, before the string-level escaping of
// the desktop entry file.
std::string exec_quote(std::string_view argument, bool always);

// Whether the entry's own text tells the system not to start it at login.
bool entry_switched_off(LoginItemFormat format, std::string_view text);

}  // namespace tarnwick::autostart
