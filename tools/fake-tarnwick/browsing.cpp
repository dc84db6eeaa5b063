#include "browsing.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "server.h"

namespace fake_tarnwick {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDefaultMiB = 3;
constexpr std::size_t kMaxMiB = 64;
// A slow download sends this much every kSlowTick, long enough to watch the bar.
constexpr std::size_t kSlowChunk = 64 * 1024;
constexpr auto kSlowTick = std::chrono::milliseconds(100);

// The value of `key` in the query of `target`, still percent-encoded.
std::optional<std::string> query_value(const std::string& target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string browsing_block() {
  return R"html(
<section id="browsing">
<h2>浏览器行为演示</h2>
<ul>
<li><a id="new-window-link" href="/opened?via=target-blank" target="_blank">在新窗口打开（交给默认浏览器）</a></li>
<li><button id="window-open" onclick="window.open('/opened?via=window.open')">用 window.open 打开（交给默认浏览器）</button></li>
<li><a id="other-origin-link" href="https://example.org/">另一个站点（交给默认浏览器，控制台留在原处）</a></li>
<li><a id="download-link" href="/download/report.csv?mib=5">下载 report.csv（5 MiB）</a></li>
<li><a id="slow-download-link" href="/download/slow.bin?mib=8&amp;slow=1">慢速下载 slow.bin（8 MiB，约 13 秒，可取消）</a></li>
<li><button id="blob-download" onclick="downloadBlob()">由脚本生成并下载 notes.txt（blob:）</button></li>
<li><a id="data-download" href="data:text/plain;charset=utf-8,hello%20from%20a%20data%20address%0A" download="hello.txt">下载 hello.txt（data:）</a></li>
<li>本页在此控制台中打开过 <span id="visits">?</span> 次（计数保存在本地存储中）</li>
<li>登录状态：<span id="login-state">?</span>
  <a id="login-link" href="/demo-login">演示登录（Cookie 保存 30 天）</a>
  <a id="logout-link" href="/demo-logout">退出演示登录</a></li>
</ul>
<script>
function downloadBlob() {
  const blob = new Blob(["这是页面脚本生成的文件。\n"], {type: "text/plain"});
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = "notes.txt";
  document.body.appendChild(a);
  a.click();
  a.remove();
}
(function () {
  const visits = Number(localStorage.getItem("tarnwick-demo-visits") || "0") + 1;
  localStorage.setItem("tarnwick-demo-visits", String(visits));
  document.getElementById("visits").textContent = String(visits);
  const login = document.cookie.split("; ").find(c => c.startsWith("tarnwick_demo_login="));
  document.getElementById("login-state").textContent = login ? "已登录" : "未登录";
})();
</script>
</section>
)html";
}

std::string download_body(std::size_t bytes) {
  std::string body;
  body.reserve(bytes + 64);
  for (std::size_t row = 0; body.size() < bytes; ++row) {
    body += std::to_string(row) + ",tarnwick,stand-in download row\n";
  }
  body.resize(bytes);
  return body;
}

bool serve_browsing(const std::string& method, const std::string& target,
                    const std::function<bool(const std::string&)>& send) {
  const std::string path = path_of(target);
  if (path == "/demo-login" || path == "/demo-logout") {
    const bool in = path == "/demo-login";
    const std::string cookie = in ? "tarnwick_demo_login=" + random_token() + "; Max-Age=2592000"
                                  : "tarnwick_demo_login=; Max-Age=0";
    send("HTTP/1.1 303 See Other\r\nLocation: /\r\nSet-Cookie: " + cookie +
         "; Path=/; SameSite=Lax\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return true;
  }
  if (!path.starts_with("/download/")) return false;

  // The name is the last path segment, unless ?name= (percent-encoded) says otherwise.
  std::string name = path.substr(std::string("/download/").size());
  std::string disposition = "attachment; filename=\"" + name + "\"";
  if (auto given = query_value(target, "name")) {
    disposition = "attachment; filename*=UTF-8''" + *given;
  }
  std::size_t mib = kDefaultMiB;
  if (auto value = query_value(target, "mib")) mib = std::strtoul(value->c_str(), nullptr, 10);
  if (mib > kMaxMiB) mib = kMaxMiB;
  const std::string body = download_body(mib * kMiB);
  const bool slow = query_value(target, "slow").has_value();

  if (!send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " +
            disposition + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")) {
    return true;
  }
  if (method == "HEAD") return true;
  if (!slow) {
    send(body);
    return true;
  }
  for (std::size_t at = 0; at < body.size(); at += kSlowChunk) {
    if (!send(body.substr(at, kSlowChunk))) break;
    std::this_thread::sleep_for(kSlowTick);
  }
  return true;
}

}  // namespace fake_tarnwick
