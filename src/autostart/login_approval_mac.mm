#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include "autostart/login_approval.h"

namespace tarnwick::autostart {

LoginApproval system_login_approval(const std::filesystem::path& plist) {
// SMAppService exists from the macOS 13 SDK on; built with an older one, the
// file alone decides.
#if defined(__MAC_13_0) && __MAC_OS_X_VERSION_MAX_ALLOWED >= __MAC_13_0
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      NSURL* url = [NSURL fileURLWithFileSystemRepresentation:plist.c_str()
                                                  isDirectory:NO
                                                relativeToURL:nil];
      switch ([SMAppService statusForLegacyURL:url]) {
        case SMAppServiceStatusEnabled:
          return LoginApproval::Allowed;
        case SMAppServiceStatusRequiresApproval:
          // Also what the system reports once the user has revoked consent.
          return LoginApproval::Disallowed;
        case SMAppServiceStatusNotRegistered:
        case SMAppServiceStatusNotFound:
          // Not (yet) known to the system, e.g. right after the file was
          // written: no word against the file.
          break;
      }
    }
  }
#endif
  return LoginApproval::Unknown;
}

}  // namespace tarnwick::autostart
