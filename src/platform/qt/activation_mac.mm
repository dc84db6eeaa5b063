#import <AppKit/AppKit.h>

#include "activation.h"

namespace tarnwick::platform::qt {

Status apply_activation_policy(ActivationPolicy policy) {
  const NSApplicationActivationPolicy native = policy == ActivationPolicy::Regular
                                                   ? NSApplicationActivationPolicyRegular
                                                   : NSApplicationActivationPolicyAccessory;
  if (![NSApp setActivationPolicy:native]) return fail("系统拒绝切换应用激活策略");
  return ok();
}

}  // namespace tarnwick::platform::qt
