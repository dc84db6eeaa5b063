// Handing freed heap back to the system once a window has gone.
#pragma once

namespace tarnwick::qt_shell {

// Returns to the system the heap that a closed window's view and graphics
// freed: at once, and again when the engine has settled. The allocator keeps
// such memory otherwise, the next window's frames take fresh pages beside
// it, and the shell may sit in the tray for days holding both. Call when a
// window has gone. Main thread only; does nothing where the allocator offers
// no trim.
void release_freed_memory_soon();

}  // namespace tarnwick::qt_shell
