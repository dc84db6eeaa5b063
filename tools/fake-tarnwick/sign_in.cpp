/*
 * Serves the sign-in paths: a polling page, a page behind Basic and one behind Digest.
 * serve_sign_in() picks by path, decodes the Basic credentials and compares them with the
 * configured pair, answering with the page or with refuse()'s 401 challenge. The pair is shared by
 * the connection threads and is read and replaced only under credentials_mutex, so a change
 * applies from the next check.
 */
#include "sign_in.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "browsing.h"
#include "page_template.h"
#include "server.h"

namespace fake_tarnwick {
namespace {

std::mutex credentials_mutex;
std::string credentials = kDemoCredentials;  // guarded by credentials_mutex

std::string expected_credentials() {
  // Returns a copy, so the comparison runs without the lock.
  std::lock_guard lock(credentials_mutex);
  return credentials;
}

// RFC 4648 base64; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (value < 0 || padding > 0) return std::nullopt;
    // Old bits shift out at the top harmlessly, as at most 12 pending bits matter. "TWE=" gives
    // 19, 22 and 4: after the second, 12 bits yield 'M' and leave 4; the third makes 10 and yields
    // 'a'.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // Padding counts towards the length, so "TWE" without its '=' is refused. Empty text passes and
  // decodes to an empty string.
  if (padding > 2 || (text.size() % 4) != 0) return std::nullopt;
  return out;
}

// `challenge` must come without a line ending, as the CRLF is added here.
bool refuse(const std::function<bool(const std::string&)>& send, const std::string& challenge) {
  return send_page(
      send, "unauthorized", "",
      R"html(<h1 id="unauthorized">401：需要登录</h1><p>这是服务本身的 401 页。</p><p><a href="/">回到控制台</a></p>)html",
      "401 Unauthorized", "WWW-Authenticate: " + challenge + "\r\n");
}

}  // namespace

void set_basic_credentials(std::string user_and_password) {
  std::lock_guard lock(credentials_mutex);
  credentials = std::move(user_and_password);
}

bool serve_sign_in(const std::string& target, const std::string& headers,
                   const std::function<bool(const std::string&)>& send,
                   const std::function<void(const std::string&)>& note) {
  // The query is dropped and the rest must match exactly: "/protected?x=1" is served,
  // "/protected/x" is not.
  const std::string path = target.substr(0, target.find('?'));
  const std::string authorization = header_value(headers, "authorization");
  if (path == "/poll-protected") {
    // A page that asks for the protected path in the background, one
    // request 300 ms after the last one's answer, as a GUI that polls its
    // server does, with a link there for the user.
    send_page(
        send, "poll-protected", "",
        R"html(<p>后台请求 /protected：<span id="polls">0</span> 次</p><p><a id="protected-link" href="/protected">打开受保护的页面</a></p><script>
(async () => {
  for (let polls = 1; ; ++polls) {
    await fetch('/protected').catch(() => {});
    document.getElementById('polls').textContent = String(polls);
    await new Promise(done => setTimeout(done, 300));
  }
})();
</script>)html");
    return true;
  }
  if (path == "/protected") {
    std::optional<std::string> given;
    if (authorization.starts_with("Basic ")) {
      given = base64_decode(std::string_view(authorization).substr(6));
    }
    // Without a colon, find() gives npos and the whole text counts as the user. This name is only
    // for the log and the page; the check compares the full pair.
    const std::string user = given ? given->substr(0, given->find(':')) : std::string();
    if (!given || *given != expected_credentials()) {
      // A request with no Basic credentials, or undecodable ones, is challenged without a note.
      if (given) note("refused " + user);
      refuse(send, "Basic realm=\"Tarnwick demo area\", charset=\"UTF-8\"");
      return true;
    }
    note("accepted " + user);
    send_page(
        send, "protected", "",
        fill(
            R"html(<h1>受保护的页面</h1><p>已登录为 <span id="signed-in-user">{{user}}</span>。</p><p><a href="/">回到控制台</a></p>)html",
            {{"user", html_escape(user)}}));
    return true;
  }
  if (path == "/digest-protected") {
    // Never accepted: each answer is asked again.
    refuse(send, "Digest realm=\"Tarnwick digest area\", qop=\"auth\", algorithm=MD5, nonce=\"" +
                     random_token() + "\", opaque=\"" + random_token() + "\"");
    return true;
  }
  return false;
}

}  // namespace fake_tarnwick
