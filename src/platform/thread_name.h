// Names for the shell's own threads, as tools that list threads show them
// (ps, top, /proc, a debugger).
#pragma once

namespace tarnwick::platform {

// Names the calling thread; the system keeps the first 15 bytes. Failures
// are dropped: a name only helps whoever looks.
void name_this_thread(const char* name);

}  // namespace tarnwick::platform
