// The page's right-click menu, in Chinese and with only what works here.
// Main thread only.
#pragma once

#include <optional>
#include <vector>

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
  SelectAll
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
};

struct MenuEntry {
  MenuCommand command;
  const char* text;
  bool enabled;
};

// Top to bottom; nothing stands for a separator.
std::vector<std::optional<MenuEntry>> context_menu_entries(const MenuContext& context);

// Replaces the engine's menu on `view`. `navigation`: back, forward and
// reload are offered (not on the shell's own status page, which reloading
// would empty).
void use_page_context_menu(QWebEngineView& view, bool navigation);

}  // namespace tarnwick::qt_shell
