// macOS brings an application forward itself; there is no startup id.
#include "qt_shell/window_activation.h"

namespace tarnwick::qt_shell {

void adopt_startup_id(QWidget&, const std::string&) {}

}  // namespace tarnwick::qt_shell
