#include "support/console_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/loopback.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ConsoleSession::ConsoleSession(const Desk& desk) {
  if (desk.tray) host.emplace(bus);
  if (desk.a11y) a11y.emplace(bus, tmp.path() / "a11y-runtime");
  if (desk.notifications != Desk::Notifications::None) {
    notifications.emplace(bus, tmp.path() / "notifications.jsonl",
                          desk.notifications == Desk::Notifications::Refused);
  }
  fs::create_directories(tmp.path() / "bin");
  fs::create_directories(home);
  const auto recorder = tmp.path() / "bin" / "xdg-open";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_log.string()
                          << "'\necho $$ > '" << opener_pid.string() << "'\n"
                          << desk.opener << "\n";
  fs::permissions(recorder, fs::perms::owner_all);
}

bool ConsoleSession::ok() const {
  return display.ok() && bus.ok() && (!host || host->ok()) &&
         (!notifications || notifications->ok()) && (!a11y || a11y->ok());
}

AppOptions ConsoleSession::options() const {
  AppOptions o;
  o.server_script = "listen=127.0.0.1:" + std::to_string(server_port) + ";wait";
  o.env["HOME"] = home.string();
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port);
  if (a11y) o.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const char* path = std::getenv("PATH");
  o.env["PATH"] = (tmp.path() / "bin").string() + ":" +
                  fs::path(FAKE_TARNWICK_PATH).parent_path().string() + ":" + (path ? path : "");
  return o;
}

std::string ConsoleSession::origin() const {
  return "http://127.0.0.1:" + std::to_string(server_port);
}

void ConsoleSession::write_prefs(const std::string& toml) const {
  fs::create_directories(data_root());
  std::ofstream(data_root() / "desktop.toml") << toml;
}

std::vector<std::string> ConsoleSession::opened() const { return read_lines(opened_log); }

bool ConsoleSession::notified(const std::string& text) const {
  return notifications && !notifications->calls_with(text).empty();
}

std::optional<std::string> ConsoleSession::tray_status() {
  if (!host) return std::nullopt;
  auto item = host->wait_item(patience());
  if (!item) return std::nullopt;
  auto props = host->properties(*item);
  if (!props) return std::nullopt;
  return (*props)["Status"];
}

long ConsoleSession::requests_for(const std::string& target) const {
  const auto lines = console_requests(data_root());
  return std::count(lines.begin(), lines.end(), "GET " + target);
}

Page ConsoleSession::page() const {
  return {debug_port, "127.0.0.1:" + std::to_string(server_port)};
}

std::optional<std::string> ConsoleSession::eval(const std::string& expression) const {
  return page().eval(expression);
}

bool ConsoleSession::run(const std::string& statements) const {
  return page().loaded() && eval("(() => { " + statements + " })(), 1").has_value();
}

std::optional<std::string> ConsoleSession::text(const std::string& id) const {
  return page().text(id);
}

bool ConsoleSession::page_shows(const std::string& id, const std::string& value) const {
  return page().shows(id, value);
}

std::string ConsoleSession::console_window() const {
  std::vector<std::string> ids;
  eventually([&] { return (ids = visible_windows(display, "Tarnwick")).size() == 1; });
  return ids.size() == 1 ? ids.front() : std::string();
}

bool ConsoleSession::click(const std::string& id, int button) const {
  return click_selector("#" + id, button);
}

bool ConsoleSession::click_selector(const std::string& selector, int button) const {
  // The console's page first: until it has loaded, the splash may be the one window.
  return page().loaded() && page().click(display, console_window(), selector, button);
}

bool click_element(const XDisplay& display, int debug_port, const std::string& url_part,
                   const std::string& window, const std::string& id, int button) {
  return Page{debug_port, url_part}.click(display, window, "#" + id, button);
}

std::string ConsoleSession::xdotool(const std::string& arguments) const {
  return testing::xdotool(display, arguments);
}

void ConsoleSession::keys(const std::string& names) const { xdotool("key --delay 60 " + names); }

bool ConsoleSession::page_is_white(const std::string& window) const {
  const auto g = window_geometry(display, window.empty() ? console_window() : window)
                     .value_or(WindowGeometry{});
  const std::string at =
      std::to_string(g.x + g.width - 60) + "+" + std::to_string(g.y + g.height - 30);
  return command_output("DISPLAY=" + display.name() + " import -window root -crop 1x1+" + at +
                        " txt:- 2>/dev/null")
             .find("#FFFFFF") != std::string::npos;
}

bool ConsoleSession::press(const Accessible& object) const {
  return xdotool_ok(display, "mousemove " + std::to_string(object.x + object.width / 2) + " " +
                                 std::to_string(object.y + object.height / 2) + " click 1");
}

bool ConsoleSession::settled() {
  if (!host) return false;
  const auto item = host->wait_item();
  return item && host->menu(*item) && host->menu(*item);
}

bool ConsoleSession::handed_out(const std::string& address) {
  return page().loaded() && handed_out(address, page(), console_window());
}

bool ConsoleSession::handed_out(const std::string& address, const Page& page,
                                const std::string& window) {
  const auto before = opened().size();
  const std::string link = "<a id=\"hand-out-marker\" href=\"" + address +
                           "\" style=\"position:fixed;left:0;bottom:0;z-index:99;padding:20px\">" +
                           "marker</a>";
  if (!page.eval("document.getElementById('hand-out-marker')?.remove(); "
                 "document.body.insertAdjacentHTML('afterbegin', " +
                 json_text(link) + "); 1") ||
      !page.click(display, window, "#hand-out-marker")) {
    return false;
  }
  return eventually([&] {
    const auto now = opened();
    return now.size() > before && now.back() == address;
  });
}

OtherSite::OtherSite() {
  const auto socket = bind_loopback(16);
  fd_ = socket.fd;
  port_ = socket.port;
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

OtherSite::OtherSite(std::string host, Answer answer)
    : host_(std::move(host)), answer_(std::move(answer)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t length = sizeof addr;
  if (fd < 0 || ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

std::string OtherSite::page(const std::string& body, const std::string& status,
                            const std::string& headers) {
  const std::string html = "<!doctype html><meta charset=\"utf-8\">" + body;
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n" + headers +
         "Content-Length: " + std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

OtherSite::~OtherSite() {
  if (fd_ < 0) return;
  // Wakes the accept below.
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

std::string OtherSite::url(const std::string& path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> OtherSite::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void OtherSite::serve() {
  for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    std::string request;
    char buffer[4096];
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    const std::string answer =
        answer_ ? answer_(line) : page("<title>another site</title><p>another site</p>");
    (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

std::optional<std::string> http_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  ::close(fd);
  const auto body = response.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return response.substr(body + 4);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

bool only_finished_files(const fs::path& dir) {
  for (const auto& name : entries(dir)) {
    if (name.ends_with(".part") || name.ends_with(".download")) return false;
  }
  return true;
}

}  // namespace tarnwick::testing
