/*
 * Serves small demonstration pages and generated downloads over HTTP, so that a browser window can
 * be watched opening windows, following redirects, meeting popups and frames, keeping cookies and
 * resuming broken transfers. A request enters at serve_browsing, which strips the query and tries
 * the window, editor and login paths, then the pages that navigate away, then anything under
 * /download/; false means the path belongs to none of them and nothing was sent. Pages are built
 * by filling named slots in templates with text already escaped for its place, and go out through
 * the caller's send callback. A download is built whole in memory, then sent in stretches that the
 * query can slow, hold, cut or end with the process. What this code itself remembers between
 * requests is the mutex-guarded set of targets already cut once.
 */
#include "browsing.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "handshake.h"
#include "page_template.h"
#include "server.h"

namespace fake_tarnwick {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kDefaultMiB = 3;
// Caps the mib= parameter. The whole body is held in memory while it is sent, so this also bounds
// what one download request can allocate.
constexpr std::size_t kMaxMiB = 64;
// A slow download sends this much every kSlowTick, long enough to watch the bar.
constexpr std::size_t kSlowChunk = 64 * 1024;
// 64 KiB every 100 ms is 640 KiB a second, so the 8 MiB demo download takes 128 chunks, about 13
// seconds. The label of that link in browsing_block states this time, so change them together.
constexpr auto kSlowTick = std::chrono::milliseconds(100);

// The value of `key` in the query of `target`, still percent-encoded.
std::optional<std::string> query_value(const std::string& target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  // A view into target, not a copy; the value is copied out only when it is returned.
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The first pair with this key wins. A pair without '=' matches as well and yields an empty
    // string, which differs from nullopt: "?slow", "?slow=1" and even "?slow=0" all count as
    // present for callers that test has_value().
    if (pair.substr(0, eq) == key) {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Without a '?', find gives npos and substr then takes the whole target.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// Turns %XX into the byte it stands for and copies everything else as it is, including a malformed
// escape. A '+' stays a plus sign and does not become a space.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%2F" becomes 2 * 16 + 15 = 47, a slash, while a
    // trailing "%2" is kept literally.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of `key`, or `fallback` when the query has none.
std::string query_text(const std::string& target, std::string_view key, std::string fallback) {
  auto value = query_value(target, key);
  // The fallback covers an absent key only. A key that is present with no value, as in "to=",
  // gives an empty string.
  return value ? percent_decode(*value) : std::move(fallback);
}

}  // namespace

// Returns the first header with this name, trimmed of spaces, or an empty string when there is
// none, so a missing header and an empty one look alike. The name must be passed in lower case,
// because only the header line's side is lowered before comparing.
std::string header_value(const std::string& headers, std::string_view name) {
  std::size_t at = 0;
  while (at < headers.size()) {
    auto end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    std::string_view line(headers.data() + at, end - at);
    // This can step past the end after a last line without CRLF; the loop condition then ends the
    // search.
    at = end + 2;
    // The colon must follow the name directly, so "range" matches "Range: bytes=5-" but neither
    // "Range-Unit:" nor "If-Range:". The length test comes first to keep the index within the
    // line.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    }
    if (!same) continue;
    auto value = line.substr(name.size() + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

namespace {

// Every page of the block but the console page itself: its kind in #page-kind.
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8">{{head}}<title>Tarnwick 控制台</title></head>
<body><p id="page-kind">{{marker}}</p>{{body}}</body></html>
)html";

}  // namespace

// Head and body are inserted as finished markup, so callers escape request text before passing it.
// The status holds code and reason together, like "200 OK", and extra_headers must end each of its
// lines with CRLF, because the next header follows it directly. The result is that of send.
bool send_page(const std::function<bool(const std::string&)>& send, std::string_view marker,
               const std::string& head, const std::string& body, const std::string& status,
               const std::string& extra_headers) {
  const std::string html =
      fill(kPage, {{"head", head}, {"marker", std::string(marker)}, {"body", body}});
  // Content-Length counts the bytes of the filled UTF-8 page, not its characters, so it has to be
  // taken after fill has run.
  return send("HTTP/1.1 " + status +
              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
              std::to_string(html.size()) + "\r\n" + extra_headers +
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + html);
}

namespace {

// The pages that try to take the console to `to` on their own: a redirect,
// a refresh, a script during the load, a sandboxed frame and a popup storm.
bool serve_leaving(const std::string& path, const std::string& target,
                   const std::function<bool(const std::string&)>& send) {
  const std::string to = query_text(target, "to", "https://example.org/");
  if (path == "/redirect") {
    std::string status = query_text(target, "status", "302");
    // Only these redirect codes are passed on. Anything else in the query falls back to 302, so
    // the response line stays well formed.
    if (status != "301" && status != "302" && status != "303" && status != "307" &&
        status != "308") {
      status = "302";
    }
    send("HTTP/1.1 " + status + " Redirect\r\nLocation: " + to +
         "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    return true;
  }
  if (path == "/meta-refresh") {
    send_page(send, "meta-refresh",
              fill(R"html(<meta http-equiv="refresh" content="0;url={{to}}">)html",
                   {{"to", html_escape(to)}}),
              "");
    return true;
  }
  // The slot in the script has no quotes around it: script_string has to supply a complete string
  // literal.
  if (path == "/navigate-on-load") {
    // Runs while the page is still being parsed.
    send_page(
        send, "navigate-on-load", "",
        fill("<script>location.href = {{to}};</script><p>…</p>", {{"to", script_string(to)}}));
    return true;
  }
  if (path == "/framed") {
    // Any page may frame another site's. What a frame posts to the page
    // shows in #frame-said.
    send_page(
        send, "framed", "",
        fill(
            R"html(<iframe id="framed-frame" src="{{src}}" style="width:400px;height:160px;border:0" onload="document.getElementById('frame-loads').textContent = String(Number(document.getElementById('frame-loads').textContent) + 1)"></iframe><p>框架加载 <span id="frame-loads">0</span> 次；框架说：<span id="frame-said"></span></p><script>addEventListener('message', e => { document.getElementById('frame-said').textContent = String(e.data); });</script>)html",
            {{"src", html_escape(query_text(target, "src", "/"))}}));
    return true;
  }
  // The address is escaped twice, from the inside out: first as a script string, then the whole
  // statement for the onclick attribute. The browser undoes the attribute escaping before it runs
  // the script, so the order can't be swapped.
  if (path == "/top-frame") {
    // A frame's button that sends the whole console to `to`.
    send_page(
        send, "top-frame", "<style>body{margin:0}</style>",
        fill(
            R"html(<button id="take-top" style="width:100%;height:150px" onclick="{{go}}">换掉整个页面</button>)html",
            {{"go", html_escape(fill("top.location = {{to}}", {{"to", script_string(to)}}))}}));
    return true;
  }
  if (path == "/sandboxed") {
    // Passes the address on still percent-encoded, because the inner page decodes it itself.
    // Decoded here, an address containing '&' would split into extra parameters of the frame's
    // query.
    const std::string frame = "/sandboxed-frame?to=" + query_value(target, "to").value_or("") +
                              (query_value(target, "auto") ? "&auto=1" : "");
    send_page(
        send, "sandboxed", "",
        fill(
            R"html(<iframe id="sandboxed-frame" sandbox="allow-scripts allow-popups" src="{{frame}}" style="width:400px;height:160px;border:0"></iframe>)html",
            {{"frame", html_escape(frame)}}));
    return true;
  }
  if (path == "/sandboxed-frame") {
    // An opaque origin: the sandbox without allow-same-origin.
    const bool timer = query_value(target, "auto").has_value();
    // The button opens a window from a click, and with auto present a timer also opens one after
    // 200 ms without any click. The timer's code stands in a script element, so it gets
    // script_string but not the html_escape that the onclick attribute needs.
    send_page(
        send, "sandboxed-frame", "<style>body{margin:0}</style>",
        fill(
            R"html(<button id="frame-open" style="width:100%;height:150px" onclick="{{open}}">在新窗口打开</button>{{timer}})html",
            {{"open", html_escape(fill("window.open({{to}})", {{"to", script_string(to)}}))},
             {"timer", timer ? fill("<script>setTimeout(() => window.open({{to}}), 200);</script>",
                                    {{"to", script_string(to)}})
                             : std::string()}}));
    return true;
  }
  if (path == "/popups") {
    // Parsing and printing the number again leaves nothing but digits, so it can go into markup
    // and script unescaped. "12x" becomes 12 and "abc" becomes 0.
    const std::string count =
        std::to_string(std::strtoul(query_text(target, "count", "50").c_str(), nullptr, 10));
    // From a timer, no gesture: each call on its own tick. The button opens
    // them all from one click.
    constexpr std::string_view kPopups =
        R"html(<button id="popups-button" style="width:300px;height:60px" onclick="{{click}}">打开 {{count}} 个窗口</button><p>已请求 <span id="popups-asked">0</span> 次</p><script>{{timer}}</script>)html";
    // With count 50 this asks for ?timer=0 to ?timer=49, one every 10 ms, and the tick after the
    // last clears the interval. The suffix tells these windows apart from those of the button,
    // which use ?click=.
    constexpr std::string_view kTimer =
        "let n = 0; const t = setInterval(() => { if (n >= {{count}}) return clearInterval(t); "
        "window.open({{to}} + '?timer=' + n++); "
        "document.getElementById('popups-asked').textContent = String(n); }, 10);";
    send_page(
        send, "popups", "",
        fill(kPopups, {{"click", html_escape(fill("for (let i = 0; i < {{count}}; ++i) "
                                                  "window.open({{to}} + '?click=' + i)",
                                                  {{"count", count}, {"to", script_string(to)}}))},
                       {"count", count},
                       {"timer", query_value(target, "auto")
                                     ? fill(kTimer, {{"count", count}, {"to", script_string(to)}})
                                     : std::string()}}));
    return true;
  }
  if (path == "/download-run") {
    // Downloads started by the page one after another, for the memory
    // benchmark: the first after `wait_ms`, then 300 ms apart with a pause
    // after the first `pause_at`; with dry=1 the same page and timers start none.
    auto number = [&](std::string_view key, const char* fallback) {
      // Gives digits only, whatever the query holds, since the results are pasted into the script
      // as bare numbers.
      return std::to_string(std::strtoul(query_text(target, key, fallback).c_str(), nullptr, 10));
    };
    // The pause replaces the usual gap and is tested after the counter goes up. With the defaults
    // the first download starts at 5 s, the tenth at about 7.7 s and the eleventh, after the 6 s
    // pause, at about 13.7 s. The links lead back to the /download/ branch of serve_browsing.
    constexpr std::string_view kRun =
        R"html(<p>已开始 <span id="download-run">0</span> 个下载</p><script>
let started = 0;
function next() {
  if (started >= {{count}}) return;
  const a = document.createElement('a');
  a.href = '/download/run-' + started + '.bin?mib={{mib}}';
  // A download of its own, not a navigation the next one could replace.
  a.download = '';
  document.body.append(a);
  {{click}}
  a.remove();
  document.getElementById('download-run').textContent = String(++started);
  setTimeout(next, started == {{pause_at}} ? {{pause_ms}} : 300);
}
setTimeout(next, {{wait_ms}});
</script>)html";
    send_page(send, "download-run", "",
              fill(kRun, {{"count", number("count", "100")},
                          {"mib", number("mib", "1")},
                          {"click", query_value(target, "dry") ? "" : "a.click();"},
                          {"pause_at", number("pause_at", "10")},
                          {"pause_ms", number("pause_ms", "6000")},
                          {"wait_ms", number("wait_ms", "5000")}}));
    return true;
  }
  return false;
}

// Downloads that have been cut once already (cut=once), by request target.
std::mutex cut_mutex;
// Keyed by the full target with its query, and entries stay until the process ends. A different
// query on the same file therefore gets a cut of its own.
std::set<std::string> cut_targets;

// Asking has a side effect: for "once" it records the target and answers true the first time only.
// The check and the insert are one step under the lock, so two simultaneous requests can't both be
// the first.
bool cut_now(const std::string& target, const std::string& how) {
  if (how == "always") return true;
  if (how != "once") return false;
  std::lock_guard lock(cut_mutex);
  return cut_targets.insert(target).second;
}

}  // namespace

// A section with its own script, meant to be placed in a page. The closing function runs as soon
// as it is parsed, so it must stay below the elements it fills. It finds the login through
// document.cookie, so the cookie name must match the one /demo-login sets, and that cookie must
// stay readable to scripts.
std::string browsing_block() {
  return R"html(
<section id="browsing">
<h2>浏览器行为演示</h2>
<ul>
<li><a id="new-window-link" href="/opened?via=target-blank" target="_blank">在新窗口打开本服务的页面（Tarnwick 的窗口）</a></li>
<li><button id="window-open" onclick="window.open('/opened?via=window.open')">用 window.open 打开本服务的页面</button>
  <button id="window-open-blank" onclick="const w = window.open(''); w.location = '/opened?via=blank'">先开空窗口再设置地址</button>
  <button id="window-open-write" onclick="writeWindow()">打开空窗口并写入内容</button></li>
<li><a id="editor-window-link" href="/editor" target="_blank">在新窗口打开编辑器（有未保存的更改时关闭会询问）</a></li>
<li><button id="download-window" onclick="window.open('/download/window.csv?mib=1')">用 window.open 下载 window.csv（窗口随即关闭）</button></li>
<li><a id="other-origin-link" href="https://example.org/">另一个站点（交给默认浏览器，控制台留在原处）</a>
  <button id="other-origin-window" onclick="window.open('https://example.org/from-window-open')">用 window.open 打开另一个站点（交给默认浏览器）</button></li>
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
function writeWindow() {
  const w = window.open('');
  w.document.write('<!doctype html><title>写入的窗口</title><p id="written">这段内容由打开它的页面写入。</p>');
  w.document.close();
}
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

// Builds exactly this many bytes of numbered rows. The content depends on the size alone, so a
// resumed request rebuilds the same body and its tail fits the half the client already has.
std::string download_body(std::size_t bytes) {
  std::string body;
  // The loop may overshoot by part of a row. A row is its number plus 32 characters, so 64 spare
  // bytes cover it without a reallocation.
  body.reserve(bytes + 64);
  for (std::size_t row = 0; body.size() < bytes; ++row) {
    body += std::to_string(row) + ",tarnwick,stand-in download row\n";
  }
  // Trims the overshoot, which may leave the last row incomplete.
  body.resize(bytes);
  return body;
}

namespace {

// A page the console opened in a window of its own: it shows the cookie its
// request carried and whether it can reach the page that opened it.
bool send_opened(const std::function<bool(const std::string&)>& send, const std::string& target,
                 const std::string& headers) {
  // Reading the origin of an opener on another site throws, which is why the test sits in a try:
  // the page then reports the opener as inaccessible. Without an opener the initial value, none,
  // remains.
  constexpr std::string_view kOpened =
      R"html(<p>请求：<span id="request-target">{{target}}</span></p>
<p>请求携带的 Cookie：<span id="request-cookie">{{cookie}}</span></p>
<p>打开它的页面：<span id="has-opener">?</span></p>
<p><button id="close-window" onclick="window.close()">关闭此窗口</button></p>
<script>let seen = '无';
try { if (window.opener && window.opener.location.origin === location.origin) seen = '同源'; } catch (e) { seen = '不可访问'; }
document.getElementById('has-opener').textContent = seen;</script>)html";
  // Target and cookie come from the request, so both are escaped before they enter the markup. A
  // request without a cookie shows an empty field.
  return send_page(send, "opened", "",
                   fill(kOpened, {{"target", html_escape(target)},
                                  {"cookie", html_escape(header_value(headers, "cookie"))}}));
}

// An editor whose unsaved text the page keeps the user from losing.
bool send_editor(const std::function<bool(const std::string&)>& send) {
  // Typing sets the dirty flag and saving clears it. When the page is left while dirty, it first
  // sends a beacon to /asked-to-leave, then cancels the event so that the browser asks the user;
  // an unchanged or saved page closes without a question.
  return send_page(send, "editor", "",
                   R"html(<p><textarea id="editor" rows="8" cols="60"></textarea></p>
<p><button id="save" onclick="saved()">保存</button> <span id="editor-state">未修改</span></p>
<script>let dirty = false;
const state = document.getElementById('editor-state');
document.getElementById('editor').addEventListener('input', () => { dirty = true; state.textContent = '有未保存的更改'; });
function saved() { dirty = false; state.textContent = '已保存'; }
addEventListener('beforeunload', e => { if (!dirty) return; navigator.sendBeacon('/asked-to-leave'); e.preventDefault(); e.returnValue = ''; });</script>)html");
}

}  // namespace

// Returns true once the path is recognised, even if sending failed, so the caller must not answer
// again. The headers are read for the cookie shown on /opened and for the range of a download; the
// method matters only to downloads.
bool serve_browsing(const std::string& method, const std::string& target,
                    const std::string& headers,
                    const std::function<bool(const std::string&)>& send) {
  const std::string path = path_of(target);
  if (path == "/opened") {
    send_opened(send, target, headers);
    return true;
  }
  if (path == "/editor") {
    send_editor(send);
    return true;
  }
  if (path == "/demo-login" || path == "/demo-logout") {
    const bool in = path == "/demo-login";
    // 2592000 seconds are the 30 days named in the link. Logging out sends the same name and path
    // with Max-Age=0, which makes the browser drop the cookie; a different path would leave the
    // old one in place.
    const std::string cookie = in ? "tarnwick_demo_login=" + random_token() + "; Max-Age=2592000"
                                  : "tarnwick_demo_login=; Max-Age=0";
    send("HTTP/1.1 303 See Other\r\nLocation: /\r\nSet-Cookie: " + cookie +
         "; Path=/; SameSite=Lax\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return true;
  }
  if (serve_leaving(path, target, send)) return true;
  if (!path.starts_with("/download/")) return false;

  // The name is the last path segment, unless ?name= (percent-encoded) says otherwise.
  std::string name = path.substr(std::string("/download/").size());
  std::string disposition = "attachment; filename=\"" + name + "\"";
  // The filename* form expects percent-encoded UTF-8, so the value goes in just as it came,
  // undecoded.
  if (auto given = query_value(target, "name")) {
    disposition = "attachment; filename*=UTF-8''" + *given;
  }
  std::size_t mib = kDefaultMiB;
  // Text that is no number gives 0 and so an empty file, while 500 is lowered to 64 by the next
  // line. The default applies only when the parameter is absent.
  if (auto value = query_value(target, "mib")) mib = std::strtoul(value->c_str(), nullptr, 10);
  if (mib > kMaxMiB) mib = kMaxMiB;
  const std::string body = download_body(mib * kMiB);
  const bool slow = query_value(target, "slow").has_value();

  // A resumed download asks for the rest; the validator is the same in every
  // run of the server, as a real server's would be for the same file.
  std::size_t from = 0;
  if (const auto range = header_value(headers, "range"); range.starts_with("bytes=")) {
    from = std::strtoull(range.c_str() + 6, nullptr, 10);
  }
  // The second condition exempts an empty file requested from the start: there 0 >= 0 holds, but
  // the answer should still be a plain 200.
  if (from >= body.size() && from > 0) {
    send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
         std::to_string(body.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return true;
  }
  // The last position in Content-Range is inclusive. Resuming a 1 MiB file at 524288 gives "bytes
  // 524288-1048575/1048576" and a Content-Length of 524288.
  const std::string status =
      from > 0 ? "206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                     std::to_string(body.size() - 1) + "/" + std::to_string(body.size())
               : std::string("200 OK");
  // Content-Length promises the whole remainder even when the answer will be cut below. That
  // mismatch is how the client can tell a broken transfer from a finished one.
  if (!send("HTTP/1.1 " + status +
            "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " + disposition +
            "\r\nContent-Length: " + std::to_string(body.size() - from) +
            "\r\nAccept-Ranges: bytes\r\nETag: \"" + name + "-" + std::to_string(mib) +
            "\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT"
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")) {
    return true;
  }
  // Leaves before cut_now is asked, so a HEAD request doesn't use up the single cut of cut=once.
  if (method == "HEAD") return true;

  // cut=once: the first answer stops half-way, the rest comes on the resumed
  // request; cut=always: every answer stops, a resumed one at once; die=1:
  // the whole server dies half-way.
  const bool die = query_value(target, "die").has_value() && from == 0;
  std::size_t end = body.size();
  // With die set, cut_now isn't called and the target isn't recorded. A fresh 3 MiB download ends
  // at byte 1572864; for a resumed one end equals from, so the loop is skipped and only the
  // headers go out.
  if (die || cut_now(target, query_value(target, "cut").value_or(""))) {
    end = from == 0 ? body.size() / 2 : from;
  }
  // hold=NAME: half of it (of a fresh answer), then nothing until the test
  // releases NAME; the rest (up to a cut) follows, and "ended:NAME" is marked
  // once the answer is over, sent whole or broken off.
  const auto held = query_value(target, "hold");
  // Without hold this equals end and the loop has a single stretch. A cut at half-way puts both
  // limits on the same byte, so the wait then comes after the last byte sent.
  const std::size_t hold_at = held && from == 0 ? std::min(end, body.size() / 2) : end;
  const std::size_t chunk = slow ? kSlowChunk : body.size();
  bool open = true;
  for (std::size_t at = from; open && at < end;) {
    // No chunk crosses the hold point, so the equality test below is sure to hit it. A fresh 1 MiB
    // download with hold goes out as 524288 bytes, the wait, then another 524288; with slow, each
    // half is 8 chunks.
    const std::size_t stop = at < hold_at ? hold_at : end;
    open = send(body.substr(at, std::min(chunk, stop - at)));
    at += std::min(chunk, stop - at);
    // A client that has gone away is not waited for: open is already false and the loop ends.
    if (open && at == hold_at && held) hold(*held);
    if (open && slow) std::this_thread::sleep_for(kSlowTick);
  }
  // Must come before the exit below, which would otherwise end the process with the mark unset.
  if (held) mark("ended:" + *held);
  // Ends the process at once, without destructors or exit handlers, after half of the promised
  // bytes. Since die applies only to answers from byte 0, a resumed request to a restarted server
  // is served normally.
  if (die) std::_Exit(3);
  return true;
}

}  // namespace fake_tarnwick
