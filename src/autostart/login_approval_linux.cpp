#include "autostart/login_approval.h"

namespace tarnwick::autostart {

// An autostart entry has no approval of its own: the file decides.
LoginApproval system_login_approval(const std::filesystem::path&) { return LoginApproval::Unknown; }

}  // namespace tarnwick::autostart
