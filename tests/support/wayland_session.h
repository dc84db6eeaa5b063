// A Wayland desktop for end-to-end tests: a headless compositor from
// Debian's packages (weston with its panel, or sway), run as an ordinary
// user the way a desktop session runs it, and the shell on Qt's Wayland
// platform as its client.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/tray_host.h"

namespace tarnwick::testing {

// A top-level window as the compositor knows it. Where it is on the output
// (weston: the whole surface, Qt's own decorations included; sway: the
// window and the title bar sway draws).
struct Toplevel {
  std::string title;
  std::string app_id;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;  // sway only
  bool urgent = false;   // sway only
};

class Compositor {
 public:
  enum class Kind { Weston, Sway };

  // Starts it on one headless output of that size. Root runs it as "nobody"
  // (sway refuses root), with a runtime directory of its own.
  Compositor(Kind kind, int width = 1366, int height = 768);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool ok() const { return !socket_.empty(); }
  Kind kind() const { return kind_; }
  // The absolute path for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }
  // The height of the panel weston draws along the top of the output; 0 for sway.
  int panel_height() const { return kind_ == Kind::Weston ? 32 : 0; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The top-level windows now (weston's scene graph, sway's tree).
  std::vector<Toplevel> toplevels() const;
  // The output as the user sees it, as a PNG.
  bool screenshot(const std::filesystem::path& png) const;
  // A new activation token, as a launcher asks for one (tests/tools/activation_token);
  // nothing when the compositor gives none (weston 10 has no xdg-activation).
  std::optional<std::string> activation_token(const std::string& app_id) const;
  // sway only: what swaymsg prints for these arguments.
  std::string swaymsg(const std::string& args) const;

 private:
  std::string client_env() const;

  Kind kind_;
  int width_;
  int height_;
  std::filesystem::path dir_;  // owned by the compositor's user
  std::string socket_;
  pid_t pid_ = -1;
};

// The visible top-level windows titled `title`.
std::vector<Toplevel> toplevels_titled(const Compositor& compositor, const std::string& title);

// A compositor, a session bus (with a tray host when asked) and a
// remote-debugging port into the webview; the shell gets no X display.
struct WaylandSession {
  explicit WaylandSession(Compositor::Kind kind, int width = 1366, int height = 768,
                          bool tray = false);
  Compositor compositor;
  XDisplay no_display{XDisplay::None{}};
  SessionBus bus;
  std::optional<TrayHost> host;
  int port = free_port();

  bool ok() const { return compositor.ok() && bus.ok() && (!host || host->ok()); }
  // The environment that puts the shell into this session.
  AppOptions options() const;
};

}  // namespace tarnwick::testing
