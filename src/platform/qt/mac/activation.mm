#import <AppKit/AppKit.h>

#include "activation.h"

namespace tarnwick::platform::qt::mac {

bool set_activation_policy(bool regular) {
  NSApplicationActivationPolicy policy =
      regular ? NSApplicationActivationPolicyRegular : NSApplicationActivationPolicyAccessory;
  return [NSApp setActivationPolicy:policy];
}

}  // namespace tarnwick::platform::qt::mac
