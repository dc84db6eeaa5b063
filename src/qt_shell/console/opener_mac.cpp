#include <QDesktopServices>

#include "qt_shell/console/opener.h"

namespace tarnwick::qt_shell {

// Launch Services answers at once.
void open_outside(const QUrl& url, std::function<void(const std::string& reason)> failed) {
  if (!QDesktopServices::openUrl(url)) failed("系统没有可以打开它的程序");
}

}  // namespace tarnwick::qt_shell
