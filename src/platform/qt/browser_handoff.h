// Handing an address to the user's default browser.
#pragma once

#include <string_view>

class QUrl;

namespace tarnwick::platform::qt {

// Only addresses a browser or mail program should get: http, https, mailto.
// `scheme` as a parsed address gives it (lower case).
bool browser_may_open(std::string_view scheme);

// Opens `url` in the default browser, or writes to standard error why not.
// Main thread only.
void open_in_browser(const QUrl& url);

}  // namespace tarnwick::platform::qt
