#include "qt_menu.h"

#include <QMenu>
#include <utility>
#include <variant>

#include "qt_menu_item.h"

namespace tarnwick::platform::qt {

Result<std::shared_ptr<QtMenu>> QtMenu::create(std::shared_ptr<MainLoop> loop,
                                               std::vector<MenuEntry> entries) {
  for (const auto& entry : entries) {
    if (!std::holds_alternative<Separator>(entry) && !as_qt_item(entry)) return fail("菜单项无效");
  }
  auto* menu = new QMenu();
  for (const auto& entry : entries) {
    if (std::holds_alternative<Separator>(entry)) {
      menu->addSeparator();
    } else {
      menu->addAction(as_qt_item(entry)->action());
    }
  }
  return std::make_shared<QtMenu>(std::move(loop), std::move(entries), menu);
}

QtMenu::QtMenu(std::shared_ptr<MainLoop> loop, std::vector<MenuEntry> entries, QMenu* menu)
    : loop_(std::move(loop)), entries_(std::move(entries)), menu_(menu) {}

// The menu goes first so it never shows an action that is already gone.
QtMenu::~QtMenu() { delete_on_main(*loop_, menu_); }

}  // namespace tarnwick::platform::qt
