#include "activation.h"

namespace tarnwick::platform::qt {

// No Dock here.
Status apply_activation_policy(ActivationPolicy) { return ok(); }

}  // namespace tarnwick::platform::qt
