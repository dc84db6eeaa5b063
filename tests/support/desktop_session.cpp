#include "support/desktop_session.h"

#include <fstream>

namespace tarnwick::testing {

AppOptions DesktopSession::options() const {
  AppOptions o;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  return o;
}

AppOptions DesktopSession::options(const std::filesystem::path& home, std::string script) const {
  auto o = options();
  o.env["HOME"] = home.string();
  o.server_script = std::move(script);
  return o;
}

bool DesktopSession::console_on(const std::string& addr) const {
  return page_eval(port, "http://" + addr + "/", "document.title") == json_text("Tarnwick 控制台");
}

std::string DesktopSession::tray_label(const TrayItem& item) const {
  auto menu = host.menu(item);
  return menu && !menu->empty() ? (*menu)[0].label : std::string();
}

std::vector<pid_t> server_pids(const std::filesystem::path& data_root) {
  std::vector<pid_t> pids;
  for (const auto& line : read_lines(data_root / "fake-pids.log")) pids.push_back(std::stoi(line));
  return pids;
}

std::vector<std::string> announced_addrs(const std::filesystem::path& data_root) {
  const std::string marker = "tarnwick: listening addr=";
  std::vector<std::string> addrs;
  for (const auto& line : read_lines(data_root / "tarnwick.log")) {
    if (line.starts_with(marker)) addrs.push_back(line.substr(marker.size()));
  }
  return addrs;
}

AppOptions DesktopSession::hidden_without_login_entry(const std::filesystem::path& base,
                                                      bool autostart, bool close_to_tray) const {
  const auto home = home_with_prefs(base, autostart, close_to_tray);
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config" / "autostart") << "not a directory";
  auto options = this->options(home, "listen;wait");
  options.args = {"--hidden"};
  return options;
}

std::filesystem::path home_with_prefs(const std::filesystem::path& base, bool autostart,
                                      bool close_to_tray) {
  auto home = base / "home";
  auto root = home / ".local" / "share" / "dev.tarnwick.desktop";
  std::filesystem::create_directories(root);
  std::ofstream(root / "desktop.toml")
      << "autostart = " << (autostart ? "true" : "false")
      << "\nclose_window_to_tray = " << (close_to_tray ? "true" : "false") << "\n";
  return home;
}

}  // namespace tarnwick::testing
