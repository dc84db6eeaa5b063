// The page's right-click menu, in Chinese and with only what works here.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

class QUrl;
class QWebEngineView;

namespace tarnwick::qt_shell {

enum class MenuCommand {
  OpenLinkInBrowser,
  OpenLinkInNewWindow,
  CopyLinkAddress,
  Back,
  Forward,
  Reload,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ResetZoom
};

// What was under the pointer, as far as the menu cares.
struct MenuContext {
  bool link = false;
  bool link_on_server = false;  // a console's link that opens in a console window
  bool editable = false;
  bool selection = false;
  bool navigation = false;  // the window may go back, forward and reload
  bool can_back = false;
  bool can_forward = false;
  bool can_cut = false;
  bool can_copy = false;
  bool can_paste = false;
  bool zoomed = false;  // the page is shown larger or smaller than 100 %
};

struct MenuEntry {
  MenuCommand command;
  const char* text;
  bool enabled;
};

// Top to bottom; nothing stands for a separator.
std::vector<std::optional<MenuEntry>> context_menu_entries(const MenuContext& context);

// What the window's owner decides for the menu of its page.
struct PageMenu {
  // Back, forward and reload are offered (not on the shell's own status
  // page, which reloading would empty).
  bool navigation = false;
  // Whether a link opens in a window of the shell (在新窗口中打开链接);
  // without it none does.
  std::function<bool(const QUrl& link)> opens_in_window;
  // 在浏览器中打开链接: gives the link to the user's browser.
  std::function<void(const QUrl& link)> open_in_browser;
  // Whether the page is zoomed, and 实际大小, which brings it back to 100 %;
  // without them the menu offers no zoom.
  std::function<bool()> zoomed;
  std::function<void()> reset_zoom;
};

// Replaces the engine's menu on `view`.
void use_page_context_menu(QWebEngineView& view, PageMenu menu);

}  // namespace tarnwick::qt_shell
