#include "qt_shell/shell_state.h"

#include <QWebEngineProfile>

namespace tarnwick::qt_shell {

ShellState::~ShellState() {
  if (console_profile) console_profile->deleteLater();
}

}  // namespace tarnwick::qt_shell
