// The console page's block that shows the window's browser behaviour: links
// and windows that leave the server, downloads, and state the console keeps
// between runs (a counter in local storage, a login cookie); and the pages
// that try to take the console elsewhere without the user (redirects,
// refreshes, script navigations, popups) and downloads that break off.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fake_tarnwick {

// The block's HTML, to go inside the page's <body>.
std::string browsing_block();

// Sends the whole answer for the block's own paths and reports true; false
// (nothing sent) for every other path. `headers` are the request's header
// lines; `send` writes bytes to the client and reports whether it is still
// there.
bool serve_browsing(const std::string& method, const std::string& target,
                    const std::string& headers,
                    const std::function<bool(const std::string&)>& send);

// The bytes /download/NAME?mib=N serves, so a test can compare what landed.
std::string download_body(std::size_t bytes);

// The value of the header `name` (lower case) among `headers`, trimmed.
std::string header_value(const std::string& headers, std::string_view name);

// A small page of its own with `status` (e.g. "200 OK") and `extra_headers`
// (each ending in CRLF); `marker` names it in #page-kind, so a test sees
// which page the console shows.
bool send_page(const std::function<bool(const std::string&)>& send, std::string_view marker,
               const std::string& head, const std::string& body,
               const std::string& status = "200 OK", const std::string& extra_headers = "");

}  // namespace fake_tarnwick
