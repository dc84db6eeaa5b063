// The user's session around one TarnwickApp's console window in an
// end-to-end test: a display, a session bus with a tray host and a
// notification server (either can be left out, and the server can refuse
// every note), a remote-debugging port into the page, a recording xdg-open
// first on PATH, and the stand-in server on a port of its own that stays the
// same across runs (storage is per origin). Real clicks and keys (xdotool).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace tarnwick::testing {

struct ConsoleSession {
  // What the desktop around the console offers.
  struct Desk {
    bool tray = true;
    enum class Notifications { Recorded, Refused, None } notifications = Notifications::Recorded;
    // What xdg-open does once it has recorded the address and its own pid.
    std::string opener = "exit 0";
    // The accessibility bus, with the shell's widgets on it as for a screen reader.
    bool a11y = false;
  };

  XDisplay display;
  SessionBus bus;
  std::optional<TrayHost> host;
  TempDir tmp;
  std::optional<NotificationService> notifications;
  std::optional<AccessibilityBus> a11y;
  int debug_port = free_port();
  int server_port = free_port();
  std::filesystem::path home = tmp.path() / "home";
  std::filesystem::path opened_log = tmp.path() / "xdg-open.log";
  std::filesystem::path opener_pid = tmp.path() / "xdg-open.pid";

  explicit ConsoleSession(const Desk& desk);
  ConsoleSession() : ConsoleSession(Desk{}) {}
  bool ok() const;

  AppOptions options() const;
  std::string origin() const;
  std::filesystem::path data_root() const { return home / ".local/share/dev.tarnwick.desktop"; }
  std::filesystem::path downloads() const { return home / "Downloads"; }
  // desktop.toml written before the shell starts.
  void write_prefs(const std::string& toml) const;
  // Every address xdg-open was given, in order.
  std::vector<std::string> opened() const;
  // Whether a notification's summary or body held `text`.
  bool notified(const std::string& text) const;
  // The tray icon's Status property (Active, NeedsAttention).
  std::optional<std::string> tray_status();
  // How often the server was asked for `target` ("/second") by a page.
  long requests_for(const std::string& target) const;

  // The console's page: every page of the server's address.
  Page page() const;
  // Evaluates in the console's page; the value as JSON.
  std::optional<std::string> eval(const std::string& expression) const;
  // Runs `statements` in the console's page once it has loaded.
  bool run(const std::string& statements) const;
  // The element's text as JSON, once the page has run its script.
  std::optional<std::string> text(const std::string& id) const;
  // Whether the element shows `value` within the machine's patience.
  bool page_shows(const std::string& id, const std::string& value) const;

  // The one window titled "Tarnwick", once there is exactly one; empty if never.
  std::string console_window() const;
  // A real click, in the middle of the element with that id (or that
  // `selector` finds), with `button` (1 left, 2 middle, 3 right).
  bool click(const std::string& id, int button = 1) const;
  bool click_selector(const std::string& selector, int button = 1) const;
  // Whether the screen shows white near the bottom right corner of `window`
  // (the console's when empty), where the stand-in's pages have nothing: the
  // shade of a dialog the shell lays over a page (a script's alert, a
  // sign-in, the question before leaving) takes it away.
  bool page_is_white(const std::string& window = {}) const;
  // A click in the middle of what a screen reader sees (Desk::a11y).
  bool press(const Accessible& object) const;
  // xdotool on the session's display; keys typed with its key command.
  std::string xdotool(const std::string& arguments) const;
  void keys(const std::string& names) const;

  // Whether the shell has answered, on its main thread, a tray call made now
  // and then another: whatever that thread had been given before has been
  // done, and what it drew has reached the display.
  bool settled();
  // A click on a link to `address` (another site's) put on the console's
  // page (or `page`, shown in `window`): true once it reached the browser. A
  // hand-out the shell decided before it came first.
  bool handed_out(const std::string& address);
  bool handed_out(const std::string& address, const Page& page, const std::string& window);
};

// A real click (xdotool), in the middle of the element with that id, in the
// page whose address holds `url_part` shown in `window`; a user gesture as the
// engine counts them.
bool click_element(const XDisplay& display, int debug_port, const std::string& url_part,
                   const std::string& window, const std::string& id, int button = 1);

// Another site on loopback that records every request line it gets and
// answers each with a small page: on 127.0.0.1 (another port: another origin),
// or on another loopback host (another site: cookies ignore ports) with the
// answers a test gives.
class OtherSite {
 public:
  // The whole HTTP answer to a request line ("GET /path HTTP/1.1").
  using Answer = std::function<std::string(const std::string& request_line)>;

  OtherSite();
  OtherSite(std::string host, Answer answer);
  ~OtherSite();
  OtherSite(const OtherSite&) = delete;
  OtherSite& operator=(const OtherSite&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;

  // An answer with `status` ("200 OK"), `headers` (each ending in CRLF) and
  // an HTML `body`.
  static std::string page(const std::string& body, const std::string& status = "200 OK",
                          const std::string& headers = "");

 private:
  void serve();

  std::string host_ = "127.0.0.1";
  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The stand-in's answer body for GET `path`, fetched by the test itself.
std::optional<std::string> http_get(int port, const std::string& path);

// The names in `dir`; none when it cannot be read.
std::set<std::string> entries(const std::filesystem::path& dir);

// Whether `dir` holds no download in progress (no *.part, no *.download).
bool only_finished_files(const std::filesystem::path& dir);

}  // namespace tarnwick::testing
