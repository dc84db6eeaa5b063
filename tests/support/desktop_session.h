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
  // A start in the tray with these switches in a home under `base` where the
  // login entry cannot be written (a file stands where its folder belongs).
  AppOptions hidden_without_login_entry(const std::filesystem::path& base, bool autostart,
                                        bool close_to_tray) const;
  bool ok() const { return display.ok() && bus.ok() && host.ok(); }

  // Polls the menu until `pred` holds for it; the last menu read either way.
  template <class Pred>
  std::vector<TrayEntry> menu_when(const TrayItem& item, Pred pred,
                                   std::chrono::milliseconds timeout) {
    std::vector<TrayEntry> last;
    wait_until(
        [&] {
          auto menu = host.menu(item);
          if (menu) last = *menu;
          return menu && pred(*menu);
        },
        timeout);
    return last;
  }
};

// Every server the stand-in recorded starting in this data root, in order.
std::vector<pid_t> server_pids(const std::filesystem::path& data_root);

// A home under `base` whose data root already holds desktop.toml with these switches.
std::filesystem::path home_with_prefs(const std::filesystem::path& base, bool autostart,
                                      bool close_to_tray);

// A page's element text as page_eval gives it (a JSON string), or nothing.
std::optional<std::string> element_text(int port, const std::string& url_part,
                                        const std::string& id);

}  // namespace tarnwick::testing
