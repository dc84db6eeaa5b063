// What the user's session provides around one TarnwickApp in an end-to-end
// test, and the small readings of its files that several tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/tray_host.h"

namespace tarnwick::testing {

// A display, a session bus with a tray host, and a remote-debugging port into
// the webview.
struct DesktopSession {
  XDisplay display;
  SessionBus bus;
  TrayHost host{bus};
  int port = free_port();

  // The environment that puts the shell into this session.
  AppOptions options() const;
  // The same with HOME at `home` and the stand-in steered by `script`.
  AppOptions options(const std::filesystem::path& home, std::string script) const;
  // A start in the tray with these switches in a home under `base` where the
  // login entry cannot be written (a file stands where its folder belongs).
  AppOptions hidden_without_login_entry(const std::filesystem::path& base, bool autostart,
                                        bool close_to_tray) const;
  bool ok() const { return display.ok() && bus.ok() && host.ok(); }

  // The status page, in the splash or a notice window.
  Page splash() const { return {port, "index.html"}; }
  // The text of an element of the status page, as JSON, or nothing.
  std::optional<std::string> splash_text(const std::string& id) const { return splash().text(id); }
  // Whether a console page served by the server at `addr` is loaded.
  bool console_on(const std::string& addr) const;
  // The tray menu's first entry: the status.
  std::string tray_label(const TrayItem& item) const;

  // Whether the shell has answered, on its main thread, a tray call made now
  // and then another: whatever that thread had been given before has been
  // done, and what it drew has reached the display.
  bool settled(const TrayItem& item) const { return host.menu(item) && host.menu(item); }
  // The same after the launches handed to `app` so far: a hidden launch, which
  // changes nothing, is taken after them, one at a time.
  bool launches_settled(AppRun& app, const TrayItem& item) const {
    return app.run_second({"--hidden"}) && settled(item);
  }

  // Polls the menu until `pred` holds for it, with the machine's patience;
  // the last menu read either way.
  template <class Pred>
  std::vector<TrayEntry> menu_when(const TrayItem& item, Pred pred) {
    std::vector<TrayEntry> last;
    eventually([&] {
      auto menu = host.menu(item);
      if (menu) last = *menu;
      return menu && pred(*menu);
    });
    return last;
  }
};

// Every server the stand-in recorded starting in this data root, in order.
std::vector<pid_t> server_pids(const std::filesystem::path& data_root);

// Every address the servers announced, oldest first, as the log kept them.
std::vector<std::string> announced_addrs(const std::filesystem::path& data_root);

// A home under `base` whose data root already holds desktop.toml with these switches.
std::filesystem::path home_with_prefs(const std::filesystem::path& base, bool autostart,
                                      bool close_to_tray);

}  // namespace tarnwick::testing
