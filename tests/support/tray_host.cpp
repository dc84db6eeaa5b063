#include "support/tray_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/app_runner.h"
#include "support/files.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

// Starts `argv` with its standard output on a pipe whose read end is returned
// in `out`; `env` entries are added to this process's environment, in place
// of its own of the same name (the child would read the first of two).
pid_t spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int& out, bool quiet = false) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view own = *e;
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& given) { return name_of(given) == name_of(own); }))
      entries.emplace_back(own);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  out = fds[0];
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(20'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Reads up to a line feed from `fd`, keeping what follows in `pending`.
bool read_line_from(int fd, std::string& pending, std::string& line,
                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;  // the writer is gone
    pending.append(buf, static_cast<size_t>(n));
  }
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

}  // namespace

AccessibilityBus::AccessibilityBus(const SessionBus& bus, const std::filesystem::path& runtime_dir)
    : session_address_(bus.address()) {
  // Its bus's socket goes into the runtime directory: one of the test's own,
  // so that tests side by side do not share it.
  std::filesystem::create_directories(runtime_dir);
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
  int out = -1;
  pid_ = spawn_piped(
      {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
      {"DBUS_SESSION_BUS_ADDRESS=" + session_address_, "XDG_RUNTIME_DIR=" + runtime_dir.string()},
      out, true);
  if (pid_ <= 0) return;
  ::close(out);
  const std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + quote(session_address_) +
                          " dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.a11y.Bus.GetAddress 2>/dev/null";
  wait_until(
      [&] {
        const std::string reply = command_output(ask);
        const auto open = reply.find("string \"");
        if (open == std::string::npos) return false;
        const auto start = open + 8;
        a11y_address_ = reply.substr(start, reply.find('"', start) - start);
        return !a11y_address_.empty();
      },
      patience());
}

AccessibilityBus::~AccessibilityBus() {
  // The registry the bus started on demand outlives the launcher.
  pid_t registry = -1;
  if (!a11y_address_.empty()) {
    const std::string reply = command_output(
        "dbus-send --bus=" + quote(a11y_address_) +
        " --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.atspi.Registry "
        "2>/dev/null");
    if (const auto at = reply.find("uint32 "); at != std::string::npos)
      registry = static_cast<pid_t>(std::stol(reply.substr(at + 7)));
  }
  stop(pid_);
  if (registry > 0) ::kill(registry, SIGTERM);
}

std::vector<Accessible> AccessibilityBus::objects(const std::string& app) const {
  const std::string out =
      command_output("DBUS_SESSION_BUS_ADDRESS=" + quote(session_address_) + " /usr/bin/python3 " +
                     quote(A11Y_TREE_PATH) + " " + quote(app));
  std::vector<Accessible> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto parts = split(line, '\t');
    if (parts.size() != 5) continue;
    Accessible object{parts[1], parts[2], parts[3]};
    const auto box = split(parts[4], ',');
    if (box.size() == 4) {
      object.x = std::stoi(box[0]);
      object.y = std::stoi(box[1]);
      object.width = std::stoi(box[2]);
      object.height = std::stoi(box[3]);
    }
    objects.push_back(object);
  }
  return objects;
}

std::optional<Accessible> AccessibilityBus::find(const std::string& app, const std::string& role,
                                                 const std::string& name) const {
  std::optional<Accessible> found;
  eventually([&] {
    for (const auto& object : objects(app)) {
      if (object.role == role && object.name == name) found = object;
    }
    return found.has_value();
  });
  return found;
}

SessionBus::SessionBus() {
  int out = -1;
  // Quiet: as root it complains that it may not raise its descriptor limit.
  pid_ = spawn_piped({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, out, true);
  if (pid_ <= 0) return;
  std::string pending, line;
  if (read_line_from(out, pending, line, patience())) address_ = line;
  ::close(out);
}

SessionBus::~SessionBus() { stop(pid_); }

TrayHost::TrayHost(const SessionBus& bus) : address_(bus.address()) {
  pid_ = spawn_piped({SNI_TOOL_PATH, "watch"}, {"DBUS_SESSION_BUS_ADDRESS=" + address_}, out_);
  std::string line;
  ready_ = pid_ > 0 && read_line(line, patience()) && line == "ready";
}

TrayHost::~TrayHost() {
  stop(pid_);
  if (out_ >= 0) ::close(out_);
}

bool TrayHost::read_line(std::string& line, std::chrono::milliseconds timeout) {
  return read_line_from(out_, pending_, line, timeout);
}

void TrayHost::take(const std::string& line) {
  auto parts = split(line, ' ');
  if (parts.size() == 3 && parts[0] == "item" && !item_) item_ = TrayItem{parts[1], parts[2]};
  if (parts.size() >= 3 && parts[0] == "tooltip") {
    const auto title = line.find(' ', line.find(' ') + 1);
    tooltips_.push_back(
        {std::chrono::steady_clock::time_point(std::chrono::milliseconds(std::stoll(parts[1]))),
         line.substr(title + 1)});
  }
}

void TrayHost::drain() {
  // What the watcher has written by now, without waiting for more.
  for (pollfd p{out_, POLLIN, 0}; out_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  std::string line;
  while (read_line(line, std::chrono::milliseconds(0))) take(line);
}

std::optional<TrayItem> TrayHost::wait_item(std::chrono::milliseconds timeout) {
  drain();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (!item_ && read_line(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()))) {
    take(line);
  }
  return item_;
}

std::vector<TrayHost::Shown> TrayHost::tooltips() {
  drain();
  return tooltips_;
}

std::optional<std::string> TrayHost::tool(const std::vector<std::string>& args) const {
  std::string cmd = "DBUS_SESSION_BUS_ADDRESS=" + quote(address_) + " " + quote(SNI_TOOL_PATH);
  for (const auto& a : args) cmd += " " + quote(a);
  std::string out = command_output(cmd + "; echo \"rc=$?\"");
  auto rc = out.rfind("rc=");
  if (rc == std::string::npos || out.substr(rc) != "rc=0\n") return std::nullopt;
  return out.substr(0, rc);
}

std::optional<std::vector<TrayEntry>> TrayHost::menu(const TrayItem& item) const {
  auto out = tool({"menu", item.service, item.path});
  if (!out) return std::nullopt;
  std::vector<TrayEntry> entries;
  for (const auto& line : split(*out, '\n')) {
    if (line.empty()) continue;
    const auto indent = line.find_first_not_of(' ');
    auto fields = split(line.substr(indent), '\t');
    if (fields.size() != 6) return std::nullopt;
    TrayEntry entry;
    entry.depth = static_cast<int>(indent / 2);
    entry.id = std::stoi(fields[0]);
    entry.type = fields[1];
    entry.enabled = fields[2] == "1";
    entry.toggle_type = fields[3] == "-" ? "" : fields[3];
    entry.toggle_state = std::stoi(fields[4]);
    entry.label = fields[5];
    entries.push_back(entry);
  }
  return entries;
}

bool TrayHost::click(const TrayItem& item, const std::string& label) const {
  return tool({"click", item.service, item.path, label}).has_value();
}

std::optional<std::string> TrayHost::tooltip(const TrayItem& item) const {
  auto out = tool({"tooltip", item.service, item.path});
  if (!out) return std::nullopt;
  if (!out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

bool TrayHost::activate(const TrayItem& item, const std::string& token) const {
  std::vector<std::string> args{"activate", item.service, item.path};
  if (!token.empty()) args.push_back(token);
  return tool(args).has_value();
}

std::optional<std::map<std::string, std::string>> TrayHost::properties(const TrayItem& item) const {
  auto out = tool({"item", item.service, item.path});
  if (!out) return std::nullopt;
  std::map<std::string, std::string> props;
  for (const auto& line : split(*out, '\n')) {
    auto eq = line.find('=');
    if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return props;
}

std::optional<TrayEntry> find_entry(const std::vector<TrayEntry>& menu, const std::string& label) {
  for (const auto& entry : menu) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

NotificationService::NotificationService(const SessionBus& bus, std::filesystem::path file,
                                         bool refuse)
    : file_(std::move(file)) {
  std::vector<std::string> argv{NOTIFY_RECORDER_PATH};
  if (refuse) argv.emplace_back("--refuse");
  argv.push_back(file_.string());
  int out = -1;
  pid_ = spawn_piped(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, out);
  if (pid_ <= 0) return;
  std::string pending, line;
  ready_ = read_line_from(out, pending, line, patience()) && line == "ready";
  ::close(out);
}

NotificationService::~NotificationService() { stop(pid_); }

std::vector<std::string> NotificationService::received(std::size_t count,
                                                       std::chrono::milliseconds timeout) const {
  std::vector<std::string> lines;
  wait_until([&] { return (lines = read_lines(file_)).size() >= count; }, timeout);
  return lines;
}

std::vector<Notification> NotificationService::calls() const {
  std::vector<Notification> out;
  for (const auto& line : read_lines(file_)) {
    const auto call = nlohmann::json::parse(line, nullptr, false);
    if (!call.is_object()) continue;
    out.push_back({call.value("app_name", ""), call.value("summary", ""), call.value("body", "")});
  }
  return out;
}

std::vector<Notification> NotificationService::calls_with(const std::string& text) const {
  std::vector<Notification> out;
  for (auto& call : calls()) {
    if (call.summary.find(text) != std::string::npos || call.body.find(text) != std::string::npos)
      out.push_back(std::move(call));
  }
  return out;
}

}  // namespace tarnwick::testing
