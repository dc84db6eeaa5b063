// Launch at login behind an interface, so Settings holds no platform detail.
//
// Any thread. REQUIRES: one call at a time: enable and disable replace the
// same file. Settings makes every call from its changes, on the main thread.
#pragma once

#include "base/result.h"

namespace tarnwick::autostart {

// The registration as the system has it now.
struct Registration {
  bool present = false;  // an entry of ours exists, whatever it holds
  bool current = false;  // it is exactly what enable() writes now
  bool enabled = false;  // the system starts the shell from it at login
  // Its own text says not to start it: the desktop's startup settings (or
  // the user) switched it off there.
  bool marked_off = false;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Result<Registration> registration() = 0;
  // Writes the current entry, replacing whatever entry of ours was there.
  virtual Status enable() = 0;
  // Removes any entry of ours.
  virtual Status disable() = 0;

  // Whether the shell is registered to launch at login, as the system says now.
  Result<bool> is_enabled();

  // Brings the registration to `wanted`: on rewrites any entry that is not
  // exactly the current one or that the system does not run, off removes any
  // entry of ours, even one that is switched off or outdated. Gives whether
  // the shell was enabled before, so a change can be undone. Errors are
  // passed on unchanged.
  Result<bool> set(bool wanted);
};

}  // namespace tarnwick::autostart
