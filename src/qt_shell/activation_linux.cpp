#include "qt_shell/activation.h"

namespace tarnwick::qt_shell {

// No Dock here.
Status apply_activation_policy(platform::ActivationPolicy) { return ok(); }

}  // namespace tarnwick::qt_shell
