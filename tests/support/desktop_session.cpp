#include "support/desktop_session.h"

#include <fstream>

namespace tarnwick::testing {

AppOptions DesktopSession::options() const {
  AppOptions o;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(port);
  return o;
}

std::vector<pid_t> server_pids(const std::filesystem::path& data_root) {
  std::vector<pid_t> pids;
  for (const auto& line : read_lines(data_root / "fake-pids.log")) pids.push_back(std::stoi(line));
  return pids;
}

AppOptions DesktopSession::hidden_without_login_entry(const std::filesystem::path& base,
                                                      bool autostart, bool close_to_tray) const {
  const auto home = home_with_prefs(base, autostart, close_to_tray);
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config" / "autostart") << "not a directory";
  auto options = this->options();
  options.env["HOME"] = home.string();
  options.args = {"--hidden"};
  options.server_script = "listen;wait";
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

std::optional<std::string> element_text(int port, const std::string& url_part,
                                        const std::string& id) {
  return page_eval(port, url_part, "document.getElementById('" + id + "').textContent");
}

}  // namespace tarnwick::testing
