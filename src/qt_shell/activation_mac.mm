#import <AppKit/AppKit.h>

#include "qt_shell/activation.h"

namespace tarnwick::qt_shell {

Status apply_activation_policy(platform::ActivationPolicy policy) {
  const NSApplicationActivationPolicy native = policy == platform::ActivationPolicy::Regular
                                                   ? NSApplicationActivationPolicyRegular
                                                   : NSApplicationActivationPolicyAccessory;
  if (![NSApp setActivationPolicy:native]) return fail("系统拒绝切换应用激活策略");
  return ok();
}

}  // namespace tarnwick::qt_shell
