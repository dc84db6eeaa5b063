// Our own launch-at-login registration: one plain file per user, the
// launch-at-login backend of the shell.
//
// macOS: a per-user launch agent (launch_agent.h). Elsewhere: an XDG autostart
// entry (xdg_autostart.h). Both formats are built everywhere so both can be
// tested everywhere; the one in use is chosen at compile time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/backend.h"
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

// Holds nothing that changes after construction: registration, entry_path and
// entry_text may run on any thread (they read the environment, so not while
// another thread changes it). enable and disable write through one temporary
// file beside the entry.
// REQUIRES: no two enable/disable calls for the same entry at once.
class LoginItem final : public Backend {
 public:
  // `approval` is asked about a launch agent's file (macOS 13 and later
  // answer through Service Management; tests pass their own).
  LoginItem(std::string identifier, std::filesystem::path executable,
            std::vector<std::string> arguments = {"--hidden"},
            LoginItemFormat format = kNativeLoginItemFormat,
            LoginApprovalQuery approval = system_login_approval);

  // What stands at the entry path. The path is named for our identifier, so
  // any entry there is ours, whoever wrote it last: an older copy (another
  // executable, lines a desktop's startup tool added) still starts the shell
  // at login; one switched off (Hidden=true, X-GNOME-Autostart-enabled=false,
  // Disabled) does not, nor does a launch agent that the system reports as
  // disallowed by the user. Fails when the path cannot be read (a directory,
  // a FIFO, a device there).
  Result<Registration> registration() override;
  // Creates missing directories and replaces the file atomically. For a
  // launch agent the user has disallowed, the file is written (the user's
  // switch in System Settings then starts it) and the result is
  // kLoginItemDisallowed.
  Status enable() override;
  // Removes the file, whatever it holds; a file that is already gone is success.
  Status disable() override;

  // Where the file lives, resolved from the environment at each call.
  Result<std::filesystem::path> entry_path() const;
  // The file's text, or why this executable cannot be written into it.
  Result<std::string> entry_text() const;

 private:
  // Whether the entry's own text tells the system not to start it.
  bool switched_off(std::string_view text) const;
  // Whether the system keeps the launch agent at `path` from running.
  bool disallowed(const std::filesystem::path& path) const;

  std::string identifier_;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
  LoginItemFormat format_;
  LoginApprovalQuery approval_;
};

}  // namespace tarnwick::autostart
