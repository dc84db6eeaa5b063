// Handing an address to the desktop's opener (the default browser or mail
// program) without waiting for it. Main thread only.
#pragma once

#include <QUrl>
#include <functional>
#include <string>

namespace tarnwick::qt_shell {

// Starts the opener on `url` and returns at once. `failed` is called later,
// on the main thread, with the reason, when the opener reports that it could
// not open the address. The opener's own output goes nowhere.
void open_outside(const QUrl& url, std::function<void(const std::string& reason)> failed);

}  // namespace tarnwick::qt_shell
