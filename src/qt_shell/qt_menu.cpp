#include "qt_shell/qt_menu.h"

#include <QMenu>
#include <utility>
#include <variant>

#include "qt_shell/qt_menu_item.h"

namespace tarnwick::qt_shell {

Result<std::shared_ptr<QtMenu>> QtMenu::create(std::shared_ptr<MainLoop> loop,
                                               std::vector<platform::MenuEntry> entries) {
  for (const auto& entry : entries) {
    if (!std::holds_alternative<platform::Separator>(entry) && !as_qt_item(entry))
      return fail("菜单项无效");
  }
  auto* menu = new QMenu();
  for (const auto& entry : entries) {
    if (std::holds_alternative<platform::Separator>(entry)) {
      menu->addSeparator();
    } else {
      menu->addAction(as_qt_item(entry)->action());
    }
  }
  return std::make_shared<QtMenu>(std::move(loop), std::move(entries), menu);
}

QtMenu::QtMenu(std::shared_ptr<MainLoop> loop, std::vector<platform::MenuEntry> entries,
               QMenu* menu)
    : loop_(std::move(loop)), entries_(std::move(entries)), menu_(menu) {}

// The menu goes first so it never shows an action that is already gone.
QtMenu::~QtMenu() { delete_on_main(*loop_, menu_); }

}  // namespace tarnwick::qt_shell
