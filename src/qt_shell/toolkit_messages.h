// What the toolkit itself writes to standard error.
#pragma once

namespace tarnwick::qt_shell {

// In a release build the toolkit's own warnings (a Qt plugin's complaint
// about a signal this desktop lacks, a page's console messages) stay off
// standard error, which carries only the shell's own messages; a fatal one
// still ends the process with its text. TARNWICK_DEBUG_WEBENGINE=1 keeps
// them all for whoever is debugging. Before the QApplication exists.
void keep_toolkit_messages_for_debugging();

}  // namespace tarnwick::qt_shell
