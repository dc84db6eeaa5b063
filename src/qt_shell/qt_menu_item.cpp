#include "qt_shell/qt_menu_item.h"

#include <QAction>
#include <QObject>
#include <utility>
#include <variant>

#include "qt_shell/conversions.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kNotCheckable[] = "不是勾选菜单项";

}  // namespace

QtItem::QtItem(std::shared_ptr<MainLoop> loop, std::string id, const std::string& text,
               bool enabled, std::optional<bool> checked)
    : loop_(std::move(loop)),
      id_(std::move(id)),
      checkable_(checked.has_value()),
      action_(new QAction(qstr(text))),
      mark_(std::make_shared<std::atomic<bool>>(checked.value_or(false))) {
  action_->setEnabled(enabled);
  if (checkable_) {
    action_->setCheckable(true);
    action_->setChecked(*checked);
    // Qt flips the mark before `triggered`; keep the copy for other threads in step.
    QObject::connect(action_, &QAction::toggled, action_,
                     [mark = mark_](bool on) { mark->store(on); });
  }
}

QtItem::~QtItem() { delete_on_main(*loop_, action_); }

Status QtItem::set_text(std::string text) {
  return apply([text = std::move(text)](QAction& action) { action.setText(qstr(text)); });
}

Status QtItem::set_enabled(bool enabled) {
  return apply([enabled](QAction& action) { action.setEnabled(enabled); });
}

Result<bool> QtItem::is_checked() {
  if (!checkable_) return fail(kNotCheckable);
  if (loop_->on_main_thread()) return action_->isChecked();
  return mark_->load();
}

Status QtItem::set_checked(bool checked) {
  if (!checkable_) return fail(kNotCheckable);
  mark_->store(checked);
  return apply([checked](QAction& action) { action.setChecked(checked); });
}

Status QtItem::apply(std::function<void(QAction&)> op) {
  // The action lives as long as this item; a posted call keeps the item alive.
  return loop_->run_or_post(
      [self = shared_from_this(), op = std::move(op)] { op(*self->action_); });
}

QtItem* as_qt_item(const platform::MenuEntry& entry) {
  if (auto plain = std::get_if<platform::MenuItemPtr>(&entry))
    return dynamic_cast<QtItem*>(plain->get());
  if (auto check = std::get_if<platform::CheckMenuItemPtr>(&entry))
    return dynamic_cast<QtItem*>(check->get());
  return nullptr;
}

}  // namespace tarnwick::qt_shell
