#include "browser_handoff.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <string>

namespace tarnwick::platform::qt {

bool browser_may_open(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void open_in_browser(const QUrl& url) {
  const std::string shown = url.toDisplayString().toStdString();
  if (!url.isValid() || !browser_may_open(url.scheme().toStdString())) {
    std::fprintf(stderr, "拒绝交给浏览器打开的地址：%s\n", shown.c_str());
    return;
  }
  if (!QDesktopServices::openUrl(url)) {
    std::fprintf(stderr, "无法在浏览器中打开：%s\n", shown.c_str());
  }
}

}  // namespace tarnwick::platform::qt
