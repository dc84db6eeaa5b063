#include "support/wayland_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <system_error>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The ordinary user a root test runs the compositor as.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A directory only the compositor's user may enter, as its session's runtime
// directory is.
std::filesystem::path private_dir_for_compositor() {
  char tmpl[] = "/tmp/tarnwick-wayland-XXXXXX";
  if (!::mkdtemp(tmpl)) return {};
  const std::filesystem::path dir(tmpl);
  std::filesystem::create_directories(dir / "run");
  for (const auto& path : {dir, dir / "run"}) {
    ::chmod(path.c_str(), 0700);
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNogroup) != 0) return {};
  }
  return dir;
}

void give_to_compositor(const std::filesystem::path& file) {
  if (::geteuid() == 0) (void)::chown(file.c_str(), kNobody, kNogroup);
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool reaped(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
      },
      timeout);
}

// The compositor's Wayland socket in its runtime directory, once it listens.
std::string find_socket(const std::filesystem::path& run) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(run, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") &&
        entry.symlink_status(ec).type() == std::filesystem::file_type::socket)
      return entry.path().string();
  }
  return {};
}

std::string find_sway_ipc(const std::filesystem::path& run) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(run, ec)) {
    if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
  }
  return {};
}

// weston's scene graph: "View N (role xdg_toplevel, ..., top-level window
// 'TITLE' of APP_ID, 0x...):" followed by "position: (x1, y1) -> (x2, y2)".
std::vector<Toplevel> parse_scene_graph(const std::string& graph) {
  static const std::regex view(R"(role xdg_toplevel,.*top-level window '(.*)' of ([^,]*),)");
  static const std::regex position(R"(position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
  std::vector<Toplevel> out;
  std::istringstream lines(graph);
  std::optional<Toplevel> open;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, view)) {
      open = Toplevel{m[1], m[2]};
    } else if (open && std::regex_search(line, m, position)) {
      open->x = std::stoi(m[1]);
      open->y = std::stoi(m[2]);
      open->width = std::stoi(m[3]) - open->x;
      open->height = std::stoi(m[4]) - open->y;
      out.push_back(*open);
      open.reset();
    }
  }
  return out;
}

void collect_sway_views(const nlohmann::json& node, std::vector<Toplevel>& out) {
  if (node.contains("app_id") && node["app_id"].is_string()) {
    Toplevel t;
    t.title = node.value("name", "");
    t.app_id = node["app_id"].get<std::string>();
    const auto& rect = node["rect"];
    t.x = rect.value("x", 0);
    t.y = rect.value("y", 0);
    t.width = rect.value("width", 0);
    t.height = rect.value("height", 0);
    t.focused = node.value("focused", false);
    t.urgent = node.value("urgent", false);
    out.push_back(t);
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (node.contains(children)) {
      for (const auto& child : node[children]) collect_sway_views(child, out);
    }
  }
}

}  // namespace

Compositor::Compositor(Kind kind, int width, int height)
    : kind_(kind), width_(width), height_(height), dir_(private_dir_for_compositor()) {
  if (dir_.empty()) return;
  const auto run = dir_ / "run";
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNogroup),
            "--clear-groups", "--"};
  }
  std::vector<std::string> env{"XDG_RUNTIME_DIR=" + run.string(), "HOME=" + dir_.string(),
                               "PATH=/usr/local/bin:/usr/bin:/bin"};
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (kind == Kind::Weston) {
    // --debug opens the protocol through which the scene graph is read and
    // screenshots are taken; the idle time keeps the screen from locking.
    for (const char* arg : {"weston", "--backend=headless-backend.so", "--use-pixman",
                            "--socket=wayland-0", "--idle-time=0", "--debug"})
      argv.emplace_back(arg);
    argv.push_back("--width=" + std::to_string(width));
    argv.push_back("--height=" + std::to_string(height));
  } else {
    const auto config = dir_ / "sway.conf";
    // Focus follows an activation that comes with a token, as on the
    // common desktops (sway itself only marks the window urgent by default).
    std::ofstream(config) << "output HEADLESS-1 resolution " << size << "\n"
                          << "focus_on_window_activation focus\n";
    give_to_compositor(config);
    argv.insert(argv.end(), {"sway", "-c", config.string()});
    env.insert(env.end(),
               {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
  }
  pid_ = spawn(argv, env, dir_ / "compositor.log");
  if (pid_ <= 0) return;
  std::string socket;
  bool ended = false;
  wait_until(
      [&] {
        if (reaped(pid_, 0ms)) return ended = true;
        socket = find_socket(run);
        return !socket.empty() && (kind_ == Kind::Weston || !find_sway_ipc(run).empty());
      },
      20s);
  if (ended) {
    pid_ = -1;
    return;
  }
  socket_ = socket;
}

Compositor::~Compositor() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!reaped(pid_, 10s)) {
      ::kill(pid_, SIGKILL);
      reaped(pid_, 10s);
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string Compositor::client_env() const {
  return "WAYLAND_DISPLAY=" + quoted(socket_) +
         " XDG_RUNTIME_DIR=" + quoted((dir_ / "run").string());
}

std::vector<Toplevel> Compositor::toplevels() const {
  if (kind_ == Kind::Weston) {
    return parse_scene_graph(
        command_output(client_env() + " timeout 10 weston-debug scene-graph 2>/dev/null"));
  }
  std::vector<Toplevel> out;
  const auto tree = nlohmann::json::parse(swaymsg("-t get_tree"), nullptr, false);
  if (!tree.is_discarded()) collect_sway_views(tree, out);
  return out;
}

bool Compositor::screenshot(const std::filesystem::path& png) const {
  std::error_code ec;
  std::filesystem::remove(png, ec);
  if (kind_ == Kind::Sway) {
    command_output(client_env() + " grim " + quoted(png.string()) + " 2>&1");
    return std::filesystem::exists(png);
  }
  // weston's screenshooter writes into its working directory.
  const auto shots = png.parent_path() / ("weston-shots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(shots);
  command_output("cd " + quoted(shots.string()) + " && " + client_env() +
                 " timeout 20 weston-screenshooter 2>&1");
  for (const auto& entry : std::filesystem::directory_iterator(shots, ec)) {
    std::filesystem::rename(entry.path(), png, ec);
    if (!ec) break;
  }
  std::filesystem::remove_all(shots, ec);
  return std::filesystem::exists(png);
}

std::optional<std::string> Compositor::activation_token(const std::string& app_id) const {
  std::string out = command_output(client_env() + " " + ACTIVATION_TOKEN_PATH + " " +
                                   quoted(app_id) + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::string Compositor::swaymsg(const std::string& args) const {
  const std::string ipc = find_sway_ipc(dir_ / "run");
  if (ipc.empty()) return {};
  return command_output("swaymsg -s " + quoted(ipc) + " " + args + " 2>&1");
}

std::vector<Toplevel> toplevels_titled(const Compositor& compositor, const std::string& title) {
  std::vector<Toplevel> out;
  for (auto& t : compositor.toplevels()) {
    if (t.title == title) out.push_back(std::move(t));
  }
  return out;
}

WaylandSession::WaylandSession(Compositor::Kind kind, int width, int height, bool tray)
    : compositor(kind, width, height) {
  if (tray) host.emplace(bus);
}

AppOptions WaylandSession::options() const {
  AppOptions o;
  o.env["WAYLAND_DISPLAY"] = compositor.socket();
  o.env["QT_QPA_PLATFORM"] = "wayland";
  o.env["XDG_SESSION_TYPE"] = "wayland";
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  return o;
}

}  // namespace tarnwick::testing
