// A page of the shell's webview, read and driven through the web engine's
// remote-debugging port (tests/tools/page_eval.py), and the JSON texts its
// answers come in.
#pragma once

#include <optional>
#include <string>

namespace tarnwick::testing {

class XDisplay;

// A text as page_eval gives a string value: JSON.
std::string json_text(const std::string& text);

// Evaluates `expression` in the first page whose URL contains `url_part`
// ("=URL": whose URL is URL; "title=TITLE": whose title is TITLE), in the WebEngine whose
// remote-debugging port is `port`; the value as JSON.
std::optional<std::string> page_eval(int port, const std::string& url_part,
                                     const std::string& expression);

// One page, found as page_eval finds it, every time it is asked: a reload or
// a new page at the same address is the same Page.
struct Page {
  int port = 0;
  std::string url_part;

  std::optional<std::string> eval(const std::string& expression) const;
  // A string value, decoded; nothing when the page or the value is not there.
  std::optional<std::string> string(const std::string& expression) const;
  // The element's text as JSON once the page has loaded and holds it.
  std::optional<std::string> text(const std::string& id) const;

  // Whether, within the machine's patience, the page has loaded; `expression`
  // gives `json`; the element shows `text`.
  bool loaded() const;
  bool gives(const std::string& expression, const std::string& json) const;
  bool shows(const std::string& id, const std::string& text) const;

  // Where the middle of the element `selector` finds is in the page's window,
  // in the window's pixels (the page's times the zoom): "X Y".
  std::optional<std::string> centre(const std::string& selector) const;
  // How far below the top of `window` the page begins, in the window's
  // pixels: a menu bar of the window's own is above it where the desktop has
  // no tray. Found, where anything takes part of the window, by moving the
  // pointer over the page and reading where the page saw it.
  std::optional<int> top_in_window(const XDisplay& display, const std::string& window) const;
  // A real click there (xdotool), in `window` on `display`: a user gesture as
  // the engine counts them.
  bool click(const XDisplay& display, const std::string& window, const std::string& selector,
             int button = 1) const;
};

}  // namespace tarnwick::testing
