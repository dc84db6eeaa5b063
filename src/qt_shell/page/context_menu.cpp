#include "qt_shell/page/context_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <utility>

#include "qt_shell/page/page_requests.h"

namespace tarnwick::qt_shell {
namespace {

using Entries = std::vector<std::optional<MenuEntry>>;

void add_group(Entries& entries, std::initializer_list<MenuEntry> group) {
  if (!entries.empty()) entries.emplace_back(std::nullopt);
  for (const MenuEntry& entry : group) entries.emplace_back(entry);
}

void run(QWebEngineView& view, const PageMenu& menu, const QWebEngineContextMenuRequest& request,
         MenuCommand command) {
  QWebEnginePage* page = view.page();
  switch (command) {
    case MenuCommand::OpenLinkInBrowser:
      if (menu.open_in_browser) menu.open_in_browser(request.linkUrl());
      return;
    case MenuCommand::OpenLinkInNewWindow:
      // A new-window request of the user's, decided as every other one.
      page->triggerAction(QWebEnginePage::OpenLinkInNewWindow);
      return;
    case MenuCommand::CopyLinkAddress:
      page->triggerAction(QWebEnginePage::CopyLinkToClipboard);
      return;
    case MenuCommand::Back:
      note_user_load(view);
      page->triggerAction(QWebEnginePage::Back);
      return;
    case MenuCommand::Forward:
      note_user_load(view);
      page->triggerAction(QWebEnginePage::Forward);
      return;
    case MenuCommand::Reload:
      note_user_load(view, /*reload=*/true);
      page->triggerAction(QWebEnginePage::Reload);
      return;
    case MenuCommand::ResetZoom:
      if (menu.reset_zoom) menu.reset_zoom();
      return;
    case MenuCommand::Cut:
      page->triggerAction(QWebEnginePage::Cut);
      return;
    case MenuCommand::Copy:
      page->triggerAction(QWebEnginePage::Copy);
      return;
    case MenuCommand::Paste:
      page->triggerAction(QWebEnginePage::Paste);
      return;
    case MenuCommand::SelectAll:
      page->triggerAction(QWebEnginePage::SelectAll);
      return;
  }
}

MenuContext context_of(QWebEngineView& view, const QWebEngineContextMenuRequest& request,
                       const PageMenu& menu) {
  const auto flags = request.editFlags();
  MenuContext context;
  context.link = !request.linkUrl().isEmpty();
  context.link_on_server =
      context.link && menu.opens_in_window && menu.opens_in_window(request.linkUrl());
  context.editable = request.isContentEditable();
  context.selection = !request.selectedText().isEmpty();
  context.navigation = menu.navigation;
  context.can_back = view.page()->action(QWebEnginePage::Back)->isEnabled();
  context.can_forward = view.page()->action(QWebEnginePage::Forward)->isEnabled();
  context.can_cut = flags.testFlag(QWebEngineContextMenuRequest::CanCut);
  context.can_copy = flags.testFlag(QWebEngineContextMenuRequest::CanCopy);
  context.can_paste = flags.testFlag(QWebEngineContextMenuRequest::CanPaste);
  context.zoomed = menu.zoomed && menu.zoomed();
  return context;
}

void show_menu(QWebEngineView& view, const std::shared_ptr<const PageMenu>& hooks, QPoint at) {
  QWebEngineContextMenuRequest* request = view.lastContextMenuRequest();
  if (!request) return;
  auto* menu = new QMenu(&view);
  menu->setObjectName("pageContextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& entry : context_menu_entries(context_of(view, *request, *hooks))) {
    if (!entry) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(entry->text));
    action->setEnabled(entry->enabled);
    QObject::connect(action, &QAction::triggered, &view,
                     [view = QPointer<QWebEngineView>(&view), hooks, command = entry->command] {
                       if (!view) return;
                       // The engine's data for this menu lives until the next one.
                       if (auto* current = view->lastContextMenuRequest())
                         run(*view, *hooks, *current, command);
                     });
  }
  menu->popup(view.mapToGlobal(at));
}

}  // namespace

namespace {

Entries context_entries(const MenuContext& c) {
  Entries entries;
  if (c.link_on_server) {
    add_group(entries, {{MenuCommand::OpenLinkInBrowser, "在浏览器中打开链接", true},
                        {MenuCommand::OpenLinkInNewWindow, "在新窗口中打开链接", true},
                        {MenuCommand::CopyLinkAddress, "复制链接地址", true}});
  } else if (c.link) {
    add_group(entries, {{MenuCommand::OpenLinkInBrowser, "在浏览器中打开链接", true},
                        {MenuCommand::CopyLinkAddress, "复制链接地址", true}});
  }
  if (c.editable) {
    add_group(entries, {{MenuCommand::Cut, "剪切", c.can_cut},
                        {MenuCommand::Copy, "复制", c.can_copy},
                        {MenuCommand::Paste, "粘贴", c.can_paste},
                        {MenuCommand::SelectAll, "全选", true}});
    return entries;
  }
  if (c.selection) add_group(entries, {{MenuCommand::Copy, "复制", c.can_copy}});
  if (c.link) return entries;
  if (c.navigation && !c.selection) {
    add_group(entries, {{MenuCommand::Back, "后退", c.can_back},
                        {MenuCommand::Forward, "前进", c.can_forward},
                        {MenuCommand::Reload, "重新加载", true}});
  }
  add_group(entries, {{MenuCommand::SelectAll, "全选", true}});
  return entries;
}

}  // namespace

Entries context_menu_entries(const MenuContext& c) {
  Entries entries = context_entries(c);
  // Whatever is under the pointer: the page may keep Ctrl+0 for itself.
  if (c.zoomed) add_group(entries, {{MenuCommand::ResetZoom, "实际大小", true}});
  return entries;
}

void use_page_context_menu(QWebEngineView& view, PageMenu menu) {
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&view, &QWidget::customContextMenuRequested, &view,
                   [&view, hooks = std::make_shared<const PageMenu>(std::move(menu))](QPoint at) {
                     show_menu(view, hooks, at);
                   });
}

}  // namespace tarnwick::qt_shell
