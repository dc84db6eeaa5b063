// The system's own word on our launch agent, where it keeps one.
#pragma once

#include <filesystem>
#include <functional>

namespace tarnwick::autostart {

enum class LoginApproval {
  Unknown,     // the system does not say: the file alone decides
  Allowed,     // registered and allowed to run at login
  Disallowed,  // switched off by the user in System Settings (Login Items)
};

// macOS 13 and later: Service Management's status for the launch agent whose
// property list is at `plist`; the user can allow or disallow it under Login
// Items in System Settings. Unknown on older systems and elsewhere. Any thread.
LoginApproval system_login_approval(const std::filesystem::path& plist);

using LoginApprovalQuery = std::function<LoginApproval(const std::filesystem::path&)>;

}  // namespace tarnwick::autostart
