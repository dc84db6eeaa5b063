#include "main/tray.h"

#include <memory>

#include "desktop/settings.h"
#include "main/windows.h"
#include "platform/icon.h"
#include "platform/ids.h"
#include "supervisor/process/supervisor.h"
#include "supervisor/windows/windows.h"

namespace tarnwick::app {

namespace menu_id = platform::menu_id;

Result<TrayMenu> build_tray_menu(const platform::App& app, const desktop::Settings& settings) {
  TrayMenu tray;
  auto status = app->make_item(std::string(menu_id::kStatus), "状态：启动中…", false);
  if (!status) return fail(status.error());
  auto open = app->make_item(std::string(menu_id::kOpen), "打开控制台", true);
  if (!open) return fail(open.error());
  auto admin = app->make_item(std::string(menu_id::kAdminLogin), "以管理员自动登录", true);
  if (!admin) return fail(admin.error());
  auto restart = app->make_item(std::string(menu_id::kRestart), "重启 Tarnwick", true);
  if (!restart) return fail(restart.error());
  auto autostart = app->make_check_item(std::string(menu_id::kAutostart), "开机自启动", true,
                                        settings.autostart());
  if (!autostart) return fail(autostart.error());
  auto close = app->make_check_item(std::string(menu_id::kCloseToTray), "关闭窗口时最小化到托盘",
                                    true, settings.close_to_tray());
  if (!close) return fail(close.error());
  auto quit = app->make_item(std::string(menu_id::kQuit), "退出", true);
  if (!quit) return fail(quit.error());

  auto menu =
      app->make_menu({*status, platform::Separator{}, *open, *admin, *restart,
                      platform::Separator{}, *autostart, *close, platform::Separator{}, *quit});
  if (!menu) return fail(menu.error());
  tray.status = *status;
  tray.autostart = *autostart;
  tray.close_to_tray = *close;
  tray.menu = *menu;
  return tray;
}

Status create_tray_icon(const platform::App& app, const TrayMenu& menu,
                        std::shared_ptr<supervisor::Supervisor> supervisor,
                        std::shared_ptr<supervisor::Windows> windows,
                        std::shared_ptr<desktop::Settings> settings) {
  TrayContext context{std::move(supervisor), std::move(windows), std::move(settings),
                      menu.autostart, menu.close_to_tray};
  platform::TraySpec desc;
  desc.id = std::string(platform::kTrayId);
  // The window icon's pixels at every size, in colour, the macOS menu bar included.
  desc.images = platform::app_icon_images();
  desc.tooltip = "Tarnwick";
  desc.menu = menu.menu;
  desc.menu_on_left_click = true;
  desc.on_menu = [context](const platform::App& a, const std::string& id) {
    handle_tray_menu(a, context, id);
  };
  desc.on_activate = [windows = context.windows](const platform::App&) { windows->open_console(); };
  desc.show_notice = show_notice;
  auto icon = app->build_tray(std::move(desc));
  if (!icon) return fail(icon.error());
  return ok();
}

namespace {

// The shell has already flipped the mark: the new mark is the wanted state.
// A refused switch gets the mark of what is in effect, which is the old state
// unless the system changed anyway.
template <class Apply, class InEffect>
void flip_switch(const platform::App& app, const platform::CheckMenuItemPtr& item, Apply apply,
                 InEffect in_effect, const std::string& headline) {
  auto mark = item ? item->is_checked() : Result<bool>(fail("no item"));
  bool wanted = mark ? *mark : false;
  auto result = apply(wanted);
  if (result) return;
  if (item) (void)item->set_checked(in_effect());
  show_notice(app, headline, result.error());
}

}  // namespace

void handle_tray_menu(const platform::App& app, const TrayContext& context, const std::string& id) {
  if (id == menu_id::kOpen) {
    context.windows->open_console();
  } else if (id == menu_id::kAdminLogin) {
    context.windows->admin_login();
  } else if (id == menu_id::kRestart) {
    context.supervisor->restart();
  } else if (id == menu_id::kQuit) {
    // The pages may answer later; the shell may be ending by then.
    context.windows->ask_every_page(
        [weak_app = std::weak_ptr<platform::Shell>(app), supervisor = context.supervisor] {
          if (auto a = weak_app.lock()) quit_shell(a, *supervisor);
        });
  } else if (id == menu_id::kAutostart) {
    flip_switch(
        app, context.autostart,
        [&](bool wanted) { return context.settings->set_autostart(wanted); },
        [&] { return context.settings->autostart(); }, "开机自启动未生效");
  } else if (id == menu_id::kCloseToTray) {
    flip_switch(
        app, context.close_to_tray,
        [&](bool wanted) { return context.settings->set_close_to_tray(wanted); },
        [&] { return context.settings->close_to_tray(); }, "关闭行为未生效");
  }
}

void quit_shell(const platform::App& app, supervisor::Supervisor& supervisor) {
  supervisor.kill_child();
  app->request_exit(0);
}

}  // namespace tarnwick::app
