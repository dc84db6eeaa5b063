/*
 * Accepts TCP connections and answers one HTTP request on each, with a detached thread per
 * connection. listen() binds and starts accept_loop(), which hands each client to serve(). There
 * the request is recorded, possibly held back, read to the end of its body, then offered to the
 * browsing and sign-in handlers before the health probe or the console page answers. Connections
 * share the seen paths under mutex_ and the atomic health settings. The threads keep a bare
 * `this`, so the HttpServer must outlive them.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "browsing.h"
#include "handshake.h"
#include "page_template.h"
#include "page_tools.h"
#include "sign_in.h"

namespace fake_tarnwick {

namespace {

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

// send() may take only part of the data, so the loop moves on by what went out and retries after a
// signal. False can come after some bytes have already been sent.
bool send_all(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Every path the other blocks do not serve: the console, showing which path
// it was asked for and the languages the request said it reads.
std::string console_page(const std::string& path, const std::string& accept_language) {
  constexpr std::string_view kConsole = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Tarnwick 控制台</title></head>
<body><h1>Tarnwick 控制台</h1><p>这是用于演示和测试的替身服务。</p><p id="path">{{path}}</p><p>请求的语言：<span id="accept-language">{{accept_language}}</span></p>{{browsing}}{{tools}}</body></html>
)html";
  // The path and the languages come from the client and are escaped; the two blocks are markup and
  // go in as they are.
  return fill(kConsole, {{"path", html_escape(path)},
                         {"accept_language", html_escape(accept_language)},
                         {"browsing", browsing_block()},
                         {"tools", page_tools_block()}});
}

}  // namespace

std::string html_escape(std::string_view s) {
  // Each input character is looked at once, so the & of an inserted entity is not escaped again:
  // a<b gives a&lt;b. Single quotes pass unchanged, so a value in a single-quoted attribute is not
  // covered.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string random_token() {
  unsigned char bytes[12] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::read(fd, bytes, sizeof bytes);
    ::close(fd);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 becomes "a7", and 12 bytes make 24 digits.
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

void append_line(const std::string& path, const std::string& line) {
  // O_APPEND puts each write at the current end of the file, so connection threads logging at once
  // do not overwrite each other. If the file can't be opened, the line is dropped silently.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string data = line + "\n";
  (void)!::write(fd, data.data(), data.size());
  ::close(fd);
}

std::optional<std::string> HttpServer::listen(const std::string& host, std::uint16_t port,
                                              bool ipv6, BindError& error) {
  // Set before anything can fail, so every error return carries the address tried. IPv6 hosts get
  // brackets to keep their colons apart from the port's.
  error.addr = ipv6 ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port);
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    error.err = errno;
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    // Only numeric addresses parse; a name such as "localhost" ends in EINVAL, as no lookup is
    // done.
    if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
      error.err = EINVAL;
      ::close(fd);
      return std::nullopt;
    }
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
      error.err = EINVAL;
      ::close(fd);
      return std::nullopt;
    }
    length = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
    // Saved before close(), which may overwrite errno.
    error.err = errno;
    ::close(fd);
    return std::nullopt;
  }
  // With port 0 the system picks the port at bind, so the real one is read back from the socket
  // for the returned address.
  length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  const std::uint16_t bound = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

  std::thread([this, fd] { accept_loop(fd); }).detach();
  return ipv6 ? "[" + host + "]:" + std::to_string(bound) : host + ":" + std::to_string(bound);
}

void HttpServer::accept_loop(int fd) {
  while (true) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) {
      // These errors leave the listening socket usable. When descriptors run out, the pause keeps
      // the loop from spinning until other connections close theirs; any other error ends the
      // loop.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    ::fcntl(client, F_SETFD, FD_CLOEXEC);
    std::thread([this, client] { serve(client); }).detach();
  }
}

void HttpServer::serve(int fd) {
  // The five seconds apply to each recv, not to the whole request; when they run out, recv fails
  // and the read loops go on with what has arrived.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 64 * 1024) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  const std::string first = request.substr(0, request.find("\r\n"));
  const size_t sp1 = first.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    ::close(fd);
    return;
  }
  const std::string method = first.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4, "/a?b=1", and the path is "/a".
  const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  // Recorded before any wait below, so a held request is already visible to other waiters.
  record(method, target);
  if (mark_requests_ && path != "/api/health") mark("request");
  // /held?release=PATH answers (with the console page) once a request for
  // PATH has come: a page the test holds back while it looks.
  if (const auto release = target.find("?release=");
      path == "/held" && release != std::string::npos)
    await_request(target.substr(release + 9));

  const auto head_end = request.find("\r\n\r\n");
  const auto line_end = request.find("\r\n");
  const std::string headers = head_end == std::string::npos
                                  ? std::string()
                                  : request.substr(line_end + 2, head_end - line_end - 2);
  // A form's body is read before the answer: bytes left unread at the close
  // would reset the connection under the answer.
  std::string lower = headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The CRLF put in front lets the first header match too, and makes the match begin at a line
  // start. Its two characters cancel out the CRLF in the pattern, so `at` is the name's index in
  // `lower`, and 15 skips "content-length:".
  if (const auto at = ("\r\n" + lower).find("\r\ncontent-length:"); at != std::string::npos) {
    const std::size_t length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    // head_end is valid here, since without it the headers are empty and nothing matches. With the
    // head ending at 100 and a length of 20, reading goes on to 124 bytes; at most 1 MiB of body
    // is waited for.
    const std::size_t want = head_end + 4 + std::min<std::size_t>(length, 1024 * 1024);
    while (request.size() < want) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
  }
  std::string response;
  const auto send = [fd](const std::string& bytes) { return send_all(fd, bytes); };
  const auto note_sign_in = [this](const std::string& line) {
    append_line(state_dir_ + "/fake-sign-ins.log", line);
  };
  // True means the handler has already sent its whole answer, so only the close remains. Sign-in
  // is asked only if browsing declines.
  if (serve_browsing(method, target, headers, send) ||
      serve_sign_in(target, headers, send, note_sign_in)) {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return;
  }
  if (path == "/api/health") {
    const auto delay = health_delay_ms_.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Read after the delay, so a status set while the probe was waiting is the one it gets.
    const int status = health_status_.load();
    response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else {
    const std::string body = console_page(target, header_value(headers, "accept-language"));
    response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    // HEAD still gets the Content-Length of the body it leaves out.
    if (method != "HEAD") response += body;
  }
  send_all(fd, response);
  if (mark_requests_ && path == "/api/health" && health_status_.load() == 200) mark("healthy");
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void HttpServer::record(const std::string& method, const std::string& target) {
  // Logged before waiters are woken, so whoever await_request() releases finds the line already
  // written.
  append_line(state_dir_ + "/fake-requests.log", method + " " + target);
  {
    std::lock_guard lock(mutex_);
    // Stored without the query, so a prefix containing '?' never matches. Entries are never
    // removed, which lets await_request() see earlier requests.
    paths_.push_back(target.substr(0, target.find('?')));
  }
  cv_.notify_all();
}

void HttpServer::await_request(const std::string& path_prefix) {
  std::unique_lock lock(mutex_);
  // Has no timeout: a path that never comes blocks the caller for good. The match is by prefix, so
  // "/api" is satisfied by "/api/health".
  cv_.wait(lock, [&] {
    for (const auto& p : paths_)
      if (p.starts_with(path_prefix)) return true;
    return false;
  });
}

}  // namespace fake_tarnwick
