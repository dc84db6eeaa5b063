// Handing freed heap back to the system once a window has gone, or a download.
#pragma once

#include <QTimer>

namespace tarnwick::qt_shell {

// Returns to the system the heap that a closed window's view and graphics,
// or an ended download, freed: at once, and again when the engine has
// settled. The allocator keeps such memory otherwise, the next window's
// frames (the next download) take fresh pages beside it, and the shell may
// sit in the tray for days holding both. Main thread only; does nothing
// where the allocator offers no trim.
class HeapTrim {
 public:
  HeapTrim();
  // Call when a window has gone or a download has ended.
  void release_soon();

 private:
  QTimer settled_;
};

}  // namespace tarnwick::qt_shell
