#include "support/page.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/wait.h"
#include "support/x11.h"

namespace tarnwick::testing {
namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

std::optional<std::string> page_eval(int port, const std::string& url_part,
                                     const std::string& expression) {
  std::string cmd = "python3 " + shell_quote(PAGE_EVAL_PATH) + " " + std::to_string(port) + " " +
                    shell_quote(url_part) + " " + shell_quote(expression) + "; echo \"rc=$?\"";
  std::string out = command_output(cmd);
  auto rc = out.rfind("rc=");
  if (rc == std::string::npos || out.substr(rc) != "rc=0\n") return std::nullopt;
  std::string value = out.substr(0, rc);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::optional<std::string> Page::eval(const std::string& expression) const {
  return page_eval(port, url_part, expression);
}

std::optional<std::string> Page::string(const std::string& expression) const {
  const auto value = eval(expression);
  if (!value) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*value, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

std::optional<std::string> Page::text(const std::string& id) const {
  const std::string element = "document.getElementById(" + json_text(id) + ")";
  auto value = eval("document.readyState === 'complete' && " + element + " ? " + element +
                    ".textContent : null");
  if (value == "null") return std::nullopt;
  return value;
}

bool Page::loaded() const { return gives("document.readyState", json_text("complete")); }

bool Page::gives(const std::string& expression, const std::string& json) const {
  return eventually([&] { return eval(expression) == json; });
}

bool Page::shows(const std::string& id, const std::string& text) const {
  const auto want = json_text(text);
  return eventually([&] { return this->text(id) == want; });
}

std::optional<std::string> Page::centre(const std::string& selector) const {
  return string(
      "(r => Math.round((r.left + r.width / 2) * devicePixelRatio) + ' ' +"
      " Math.round((r.top + r.height / 2) * devicePixelRatio))(document.querySelector(" +
      json_text(selector) + ").getBoundingClientRect())");
}

std::optional<int> Page::top_in_window(const XDisplay& display, const std::string& window) const {
  // Nothing above or below the page: it fills the window (and the pointer
  // need not move, which over a frame would reach that frame's page only).
  const auto bars = eval("outerHeight - innerHeight");
  if (!bars) return std::nullopt;
  if (*bars == "0") return 0;
  if (!eval("window.__pointerY = null; addEventListener('mousemove', e => "
            "window.__pointerY = Math.round(e.clientY * devicePixelRatio), true); 1"))
    return std::nullopt;
  constexpr int kProbeY = 200;  // below any bar above the page
  std::optional<int> seen;
  eventually([&] {
    // Two places, so that the pointer moves whatever it was at before.
    xdotool_ok(display, "mousemove --window " + window + " 30 " + std::to_string(kProbeY + 7));
    xdotool_ok(display, "mousemove --window " + window + " 20 " + std::to_string(kProbeY));
    const auto y = eval("window.__pointerY");
    if (!y || *y == "null") return false;
    seen = kProbeY - std::stoi(*y);
    return true;
  });
  return seen;
}

bool Page::click(const XDisplay& display, const std::string& window, const std::string& selector,
                 int button) const {
  const auto at = centre(selector);
  const auto top = top_in_window(display, window);
  if (!at || !top) return false;
  std::istringstream in(*at);
  int x = 0, y = 0;
  if (!(in >> x >> y)) return false;
  return click_in_window(display, window, x, y + *top, button);
}

}  // namespace tarnwick::testing
