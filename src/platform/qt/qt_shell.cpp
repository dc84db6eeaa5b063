// The window shell over Qt Widgets and Qt WebEngine.
//
// Every Qt object lives on the main thread. Handles given out to the rest of
// the shell may be used from any thread: off the main thread they post the
// call to the event loop and report success once it is queued.

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app_info.h"
#include "platform/icon.h"
#include "platform/paths.h"
#include "platform/qt/qt_app.h"
#include "platform/qt/qt_native.h"

#ifdef __APPLE__
#include "platform/qt/mac/activation.h"
#endif

namespace tarnwick::platform::qt {
namespace {

constexpr char kLoopGone[] = "主线程事件循环已结束";
constexpr char kWindowGone[] = "窗口已关闭";
constexpr char kNotMainThread[] = "只能在主线程调用";
constexpr char kAppPageUrl[] = "qrc:/index.html";

// With TARNWICK_TRACE_LOADS set, every finished page load is written to
// standard error with the monotonic clock, so a benchmark can time start-up
// from outside without polling the page.
void trace_load_finished(const std::string& label, bool ok) {
  static const bool enabled = std::getenv("TARNWICK_TRACE_LOADS") != nullptr;
  if (!enabled) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const std::string line =
      "trace: load-finished " + label + (ok ? " ok " : " failed ") + std::to_string(ns) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The event loop as seen from any thread: closures are queued to a context
// object on the main thread until the loop is gone.
class MainLoop {
 public:
  explicit MainLoop(QObject* context) : main_(std::this_thread::get_id()), context_(context) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  Status post(std::function<void()> task) {
    // Held while queuing so the context cannot be destroyed in between.
    std::lock_guard lock(mutex_);
    if (!context_ || !QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection)) {
      return fail(kLoopGone);
    }
    return ok();
  }

  // Runs `task` at once on the main thread, else queues it there.
  Status run_or_post(std::function<void()> task) {
    if (!on_main_thread()) return post(std::move(task));
    task();
    return ok();
  }

  // Main thread: from now on nothing can be posted.
  void shut_down() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
  }

 private:
  const std::thread::id main_;
  std::mutex mutex_;
  QObject* context_;
};

// Deletes a Qt object on the main thread, whichever thread drops the last handle.
void delete_on_main(MainLoop& loop, QObject* object) {
  if (!object) return;
  if (loop.on_main_thread()) {
    delete object;
  } else {
    // When the loop is gone the process is ending; the object is left behind.
    (void)loop.post([object] { delete object; });
  }
}

QIcon icon_from(const Rgba& image) {
  QImage pixels(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(pixels.copy()));  // copy: the bytes are not ours to keep
}

bool valid_image(const Rgba& image) {
  return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
         image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

Result<QSize> logical_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
      width > 100000 || height > 100000) {
    return fail("窗口尺寸无效");
  }
  return QSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

Result<QUrl> parse_url(const std::string& text) {
  QUrl url(qstr(text));
  if (!url.isValid() || url.isRelative()) return fail("地址无效：" + text);
  return url;
}

class QtWindow;
class QtTray;

// Labels and ids are looked up from any thread; the maps change on the main thread.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<QtWindow>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<QtTray>, std::less<>> trays;
};

class ShellView final : public QWebEngineView {
 public:
  explicit ShellView(std::weak_ptr<QtWindow> owner) : owner_(std::move(owner)) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::weak_ptr<QtWindow> owner_;
};

class QtWindow final : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(std::shared_ptr<MainLoop> loop, std::shared_ptr<Registry> registry, std::string label,
           bool resizable)
      : loop_(std::move(loop)),
        registry_(std::move(registry)),
        label_(std::move(label)),
        resizable_(resizable) {}

  const std::string& label() const override { return label_; }

  Status eval(std::string script) override {
    return apply([script = std::move(script)](ShellView& view) {
      view.page()->runJavaScript(qstr(script));
    });
  }

  Status navigate(std::string url) override {
    auto target = parse_url(url);
    if (!target) return fail(target.error());
    return apply([target = *target](ShellView& view) { view.setUrl(target); });
  }

  Status set_size(double width, double height) override {
    auto size = logical_size(width, height);
    if (!size) return fail(size.error());
    return apply([size = *size, resizable = resizable_](ShellView& view) {
      if (resizable) {
        view.resize(size);
      } else {
        view.setFixedSize(size);
      }
    });
  }

  Status center() override {
    return apply([](ShellView& view) {
      QScreen* screen = view.screen() ? view.screen() : QGuiApplication::primaryScreen();
      if (!screen) return;
      QRect frame = view.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      view.move(frame.topLeft());
    });
  }

  Status show() override {
    return apply([](ShellView& view) { view.show(); });
  }

  Status focus() override {
    return apply([](ShellView& view) {
      view.raise();
      view.activateWindow();
    });
  }

  Status unminimize() override {
    return apply([](ShellView& view) {
      if (view.isMinimized()) view.setWindowState(view.windowState() & ~Qt::WindowMinimized);
    });
  }

  Status request_close() override {
    if (!alive_.load()) return fail(kWindowGone);
    // Always through the loop, even on the main thread: the caller may be
    // inside one of this window's own handlers.
    return loop_->post([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->view_) self->view_->close();
    });
  }

  void on_event(WindowEventHook hook) override {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

  // Main thread from here on.
  void attach(ShellView* view) { view_ = view; }
  ShellView* view() const { return view_.data(); }

  void emit_event(WindowEvent event) {
    WindowEventHook hook;
    {
      std::lock_guard lock(hook_mutex_);
      hook = hook_;
    }
    if (hook) hook(shared_from_this(), event);
  }

  // The window is closed (or being destroyed): its label is free again and
  // every later call fails.
  void retire() {
    if (!alive_.exchange(false)) return;
    view_.clear();
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->windows.find(label_);
    if (it != registry_->windows.end() && it->second.get() == this) registry_->windows.erase(it);
  }

 private:
  Status apply(std::function<void(ShellView&)> op) {
    if (loop_->on_main_thread()) {
      if (!view_) return fail(kWindowGone);
      op(*view_);
      return ok();
    }
    if (!alive_.load()) return fail(kWindowGone);
    return loop_->post([weak = weak_from_this(), op = std::move(op)] {
      if (auto self = weak.lock(); self && self->view_) op(*self->view_);
    });
  }

  const std::shared_ptr<MainLoop> loop_;
  const std::shared_ptr<Registry> registry_;
  const std::string label_;
  const bool resizable_;
  std::atomic<bool> alive_{true};
  QPointer<ShellView> view_;  // main thread only
  std::mutex hook_mutex_;
  WindowEventHook hook_;
};

void ShellView::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(WindowEvent::CloseRequested);
  QWebEngineView::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

bool ShellView::event(QEvent* event) {
  std::optional<WindowEvent> mapped;
  switch (event->type()) {
    case QEvent::WindowActivate:
      mapped = WindowEvent::Focused;
      break;
    case QEvent::WindowDeactivate:
      mapped = WindowEvent::Unfocused;
      break;
    case QEvent::Move:
      mapped = WindowEvent::Moved;
      break;
    case QEvent::Resize:
      mapped = WindowEvent::Resized;
      break;
    default:
      break;
  }
  bool handled = QWebEngineView::event(event);
  if (mapped) {
    if (auto owner = owner_.lock()) owner->emit_event(*mapped);
  }
  return handled;
}

// Plain and check items share one class; a plain item refuses mark calls.
class QtItem final : public CheckMenuItem, public std::enable_shared_from_this<QtItem> {
 public:
  QtItem(std::shared_ptr<MainLoop> loop, std::string id, const std::string& text, bool enabled,
         std::optional<bool> checked)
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

  ~QtItem() override { delete_on_main(*loop_, action_); }

  const std::string& id() const override { return id_; }

  Status set_text(std::string text) override {
    return apply([text = std::move(text)](QAction& action) { action.setText(qstr(text)); });
  }

  Status set_enabled(bool enabled) override {
    return apply([enabled](QAction& action) { action.setEnabled(enabled); });
  }

  Result<bool> is_checked() override {
    if (!checkable_) return fail("不是勾选菜单项");
    if (loop_->on_main_thread()) return action_->isChecked();
    return mark_->load();
  }

  Status set_checked(bool checked) override {
    if (!checkable_) return fail("不是勾选菜单项");
    mark_->store(checked);
    return apply([checked](QAction& action) { action.setChecked(checked); });
  }

  QAction* action() const { return action_; }

 private:
  Status apply(std::function<void(QAction&)> op) {
    // The action lives as long as this item; a posted call keeps the item alive.
    return loop_->run_or_post(
        [self = shared_from_this(), op = std::move(op)] { op(*self->action_); });
  }

  const std::shared_ptr<MainLoop> loop_;
  const std::string id_;
  const bool checkable_;
  QAction* const action_;
  const std::shared_ptr<std::atomic<bool>> mark_;
};

QtItem* as_qt_item(const MenuEntry& entry) {
  if (auto plain = std::get_if<MenuItemPtr>(&entry)) return dynamic_cast<QtItem*>(plain->get());
  if (auto check = std::get_if<CheckMenuItemPtr>(&entry))
    return dynamic_cast<QtItem*>(check->get());
  return nullptr;
}

class QtMenu final : public Menu {
 public:
  QtMenu(std::shared_ptr<MainLoop> loop, std::vector<MenuEntry> entries, QMenu* menu)
      : loop_(std::move(loop)), entries_(std::move(entries)), menu_(menu) {}
  // The menu goes first so it never shows an action that is already gone.
  ~QtMenu() override { delete_on_main(*loop_, menu_); }

  QMenu* menu() const { return menu_; }
  const std::vector<MenuEntry>& entries() const { return entries_; }

 private:
  const std::shared_ptr<MainLoop> loop_;
  const std::vector<MenuEntry> entries_;  // keeps the items' actions alive
  QMenu* const menu_;
};

class QtTray final : public TrayIcon, public std::enable_shared_from_this<QtTray> {
 public:
  QtTray(std::shared_ptr<MainLoop> loop, std::string id, MenuPtr menu)
      : loop_(std::move(loop)), id_(std::move(id)), menu_(std::move(menu)) {}
  ~QtTray() override { delete_on_main(*loop_, icon_); }

  const std::string& id() const override { return id_; }

  Status set_tooltip(std::string text) override {
    return loop_->run_or_post([self = shared_from_this(), text = std::move(text)] {
      self->icon_->setToolTip(qstr(text));
    });
  }

  void attach(QSystemTrayIcon* icon) { icon_ = icon; }
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  const std::shared_ptr<MainLoop> loop_;
  const std::string id_;
  const MenuPtr menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

RunEvent run_event(RunEvent::Kind kind) {
  RunEvent event;
  event.kind = kind;
  return event;
}

TrayEvent tray_event(QSystemTrayIcon::ActivationReason reason) {
  return reason == QSystemTrayIcon::DoubleClick ? TrayEvent::DoubleClick : TrayEvent::Click;
}

class QtShell final : public Shell {
 public:
  explicit QtShell(std::vector<std::string> arguments)
      : context_(new QObject(QCoreApplication::instance())),
        loop_(std::make_shared<MainLoop>(context_)),
        registry_(std::make_shared<Registry>()),
        arguments_(std::move(arguments)) {
    // The context dies with the QApplication; nothing can be posted after that.
    QObject::connect(context_, &QObject::destroyed, [loop = loop_] { loop->shut_down(); });
    QApplication::setWindowIcon(icon_from(app_icon_rgba()));
  }

  ~QtShell() override {
    std::map<std::string, std::shared_ptr<QtTray>, std::less<>> trays;
    {
      std::lock_guard lock(registry_->mutex);
      trays.swap(registry_->trays);
    }
  }

  bool is_main_thread() const override { return loop_->on_main_thread(); }

  Status run_on_main_thread(std::function<void()> task) override {
    if (!task) return ok();
    return loop_->run_or_post(std::move(task));
  }

  Result<WindowPtr> build_window(WindowSpec desc) override {
    if (!is_main_thread()) return fail(kNotMainThread);
    if (desc.label.empty()) return fail("窗口标签为空");
    auto size = logical_size(desc.width, desc.height);
    if (!size) return fail(size.error());
    QUrl url(kAppPageUrl);
    if (desc.content.kind == Content::Kind::External) {
      auto parsed = parse_url(desc.content.url);
      if (!parsed) return fail(parsed.error());
      url = *parsed;
    }
    {
      std::lock_guard lock(registry_->mutex);
      if (registry_->windows.contains(desc.label)) return fail("窗口标签已被占用：" + desc.label);
    }

    auto window = std::make_shared<QtWindow>(loop_, registry_, desc.label, desc.resizable);
    auto* view = new ShellView(window);
    window->attach(view);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(qstr(desc.title));
    if (desc.resizable) {
      view->resize(*size);
    } else {
      view->setFixedSize(*size);
    }
    // The connection owns a strong handle, so the Destroyed hook can always
    // be given one, however the window went away.
    QObject::connect(view, &QObject::destroyed, [window] {
      window->retire();
      window->emit_event(WindowEvent::Destroyed);
    });
    if (desc.on_page_load) {
      auto hook = std::make_shared<PageLoadHook>(std::move(desc.on_page_load));
      std::weak_ptr<QtWindow> weak = window;
      QObject::connect(view, &QWebEngineView::loadStarted, view, [weak, hook] {
        if (auto self = weak.lock()) (*hook)(self, PageLoad::Started);
      });
      QObject::connect(view, &QWebEngineView::loadFinished, view, [weak, hook](bool) {
        if (auto self = weak.lock()) (*hook)(self, PageLoad::Finished);
      });
    }
    QObject::connect(view, &QWebEngineView::loadFinished, view,
                     [label = desc.label](bool ok) { trace_load_finished(label, ok); });
    {
      std::lock_guard lock(registry_->mutex);
      registry_->windows.emplace(desc.label, window);
    }
    view->setUrl(url);
    view->show();
    view->raise();
    view->activateWindow();
    return WindowPtr(window);
  }

  WindowPtr window(std::string_view label) override {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->windows.find(label);
    return it == registry_->windows.end() ? nullptr : it->second;
  }

  Result<MenuItemPtr> make_item(std::string id, std::string text, bool enabled) override {
    if (!is_main_thread()) return fail(kNotMainThread);
    return MenuItemPtr(std::make_shared<QtItem>(loop_, std::move(id), text, enabled, std::nullopt));
  }

  Result<CheckMenuItemPtr> make_check_item(std::string id, std::string text, bool enabled,
                                           bool checked) override {
    if (!is_main_thread()) return fail(kNotMainThread);
    return CheckMenuItemPtr(std::make_shared<QtItem>(loop_, std::move(id), text, enabled, checked));
  }

  Result<MenuPtr> make_menu(std::vector<MenuEntry> entries) override {
    if (!is_main_thread()) return fail(kNotMainThread);
    for (const auto& entry : entries) {
      if (!std::holds_alternative<Separator>(entry) && !as_qt_item(entry))
        return fail("菜单项无效");
    }
    auto* menu = new QMenu();
    for (const auto& entry : entries) {
      if (std::holds_alternative<Separator>(entry)) {
        menu->addSeparator();
      } else {
        menu->addAction(as_qt_item(entry)->action());
      }
    }
    return MenuPtr(std::make_shared<QtMenu>(loop_, std::move(entries), menu));
  }

  Result<TrayIconPtr> build_tray(TraySpec desc) override {
    if (!is_main_thread()) return fail(kNotMainThread);
    if (desc.id.empty()) return fail("托盘图标 id 为空");
    if (!valid_image(desc.icon)) return fail("托盘图标图像无效");
    auto* menu = desc.menu ? dynamic_cast<QtMenu*>(desc.menu.get()) : nullptr;
    if (desc.menu && !menu) return fail("托盘菜单无效");
    {
      std::lock_guard lock(registry_->mutex);
      if (registry_->trays.contains(desc.id)) return fail("托盘图标 id 已被占用：" + desc.id);
    }

    auto tray = std::make_shared<QtTray>(loop_, desc.id, desc.menu);
    auto* icon = new QSystemTrayIcon(icon_from(desc.icon));
    tray->attach(icon);
    icon->setToolTip(qstr(desc.tooltip));
    QPointer<QMenu> qmenu = menu ? menu->menu() : nullptr;
    if (qmenu) icon->setContextMenu(qmenu);

    std::weak_ptr<QtTray> weak_tray = tray;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [weak_tray, qmenu, left = desc.menu_on_left_click,
                      hook = desc.on_icon_event](QSystemTrayIcon::ActivationReason reason) {
#ifndef __APPLE__
                       // macOS opens the status item's menu on any click by itself; a
                       // StatusNotifierItem host only reports the activation.
                       if (left && reason == QSystemTrayIcon::Trigger && qmenu)
                         qmenu->popup(QCursor::pos());
#else
                       (void)left;
#endif
                       if (hook) {
                         if (auto self = weak_tray.lock()) hook(self, tray_event(reason));
                       }
                     });
    if (menu && desc.on_menu) {
      auto hook = std::make_shared<std::function<void(const App&, const std::string&)>>(
          std::move(desc.on_menu));
      std::weak_ptr<Shell> weak_shell = weak_from_this();
      for (const auto& entry : menu->entries()) {
        QtItem* item = as_qt_item(entry);
        if (!item) continue;
        QObject::connect(item->action(), &QAction::triggered, icon,
                         [weak_shell, hook, id = item->id()] {
                           if (auto app = weak_shell.lock()) (*hook)(app, id);
                         });
      }
    }
    {
      std::lock_guard lock(registry_->mutex);
      registry_->trays.emplace(desc.id, tray);
    }
    icon->show();
    return TrayIconPtr(tray);
  }

  TrayIconPtr tray(std::string_view id) override {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->trays.find(id);
    return it == registry_->trays.end() ? nullptr : it->second;
  }

  void request_exit(int code) override {
    if (!is_main_thread()) {
      if (auto posted =
              loop_->post([self = shared_from_this(), code] { self->request_exit(code); });
          !posted) {
        std::fprintf(stderr, "%s\n", posted.error().c_str());
      }
      return;
    }
    auto event = run_event(RunEvent::Kind::ExitRequested);
    event.exit_code = code;
    deliver(event);
    QCoreApplication::exit(code);
  }

  Status set_activation_policy(ActivationPolicy policy) override {
#ifdef __APPLE__
    if (!is_main_thread()) return fail(kNotMainThread);
    if (!mac::set_activation_policy(policy == ActivationPolicy::Regular))
      return fail("系统拒绝切换应用激活策略");
    return ok();
#else
    (void)policy;  // no Dock here
    return ok();
#endif
  }

  Result<std::filesystem::path> data_dir() override { return app_data_dir(app_info::kIdentifier); }

  Result<std::filesystem::path> resource_dir() override {
    auto exe = executable_path();
    if (!exe) return fail(exe.error());
    return app_resource_dir(*exe);
  }

  std::vector<std::string> arguments() const override { return arguments_; }

  // Run-loop plumbing, main thread.
  void set_run_handler(RunEventHandler handler) { handler_ = std::move(handler); }

  void deliver(RunEvent& event) {
    if (handler_) handler_(shared_from_this(), event);
  }

  void loop_ended() { loop_->shut_down(); }

  QObject* context() const { return context_; }

  bool any_window_visible() {
    std::lock_guard lock(registry_->mutex);
    for (const auto& [label, window] : registry_->windows) {
      if (window->view() && window->view()->isVisible()) return true;
    }
    return false;
  }

 private:
  QObject* const context_;  // owned by the QApplication
  const std::shared_ptr<MainLoop> loop_;
  const std::shared_ptr<Registry> registry_;
  const std::vector<std::string> arguments_;
  RunEventHandler handler_;
};

// The Dock's reopen reaches Qt as an application activation that is
// propagated even though the application already is active. Plain
// activations (switching to the app, clicking one of its windows) come while
// it is inactive and are not reopens. Installed on macOS only; compiled
// everywhere so the code keeps building.
class ReopenFilter final : public QObject {
 public:
  explicit ReopenFilter(std::weak_ptr<QtShell> shell) : shell_(std::move(shell)) {
    // Emitted after the activation event, so it gives the state before it.
    QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) { was_active_ = state == Qt::ApplicationActive; });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationActivate &&
        was_active_) {
      if (auto shell = shell_.lock()) {
        auto reopen = run_event(RunEvent::Kind::Reopen);
        reopen.has_visible_windows = shell->any_window_visible();
        shell->deliver(reopen);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::weak_ptr<QtShell> shell_;
  bool was_active_ = false;
};

std::vector<std::string> collect_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc && argv && argv[i]; ++i) out.emplace_back(argv[i]);
  return out;
}

[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No static destructors: detached worker threads may still be using them.
  _exit(code);
}

}  // namespace

std::shared_ptr<Shell> make_shell() {
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments())
    arguments.push_back(argument.toStdString());
  return std::make_shared<QtShell>(std::move(arguments));
}

[[noreturn]] void run(AppOptions options) {
  // Before Qt may rewrite argv.
  auto arguments = collect_arguments(options.argc, options.argv);

  // Chromium refuses to start its sandbox as root. Only CI and containers run
  // the shell as root; real users never do, so their sandbox stays on.
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(qstr(app_info::kProductName));
  QCoreApplication::setApplicationVersion(qstr(app_info::kVersion));
  QCoreApplication::setOrganizationName(qstr(app_info::kProductName));
  QGuiApplication::setApplicationDisplayName(qstr(app_info::kProductName));
  QGuiApplication::setDesktopFileName(qstr(app_info::kIdentifier));

  // QApplication keeps a reference to argc; neither is ever destroyed, the
  // process ends by _exit.
  static int argc = options.argc;
  auto* app = new QApplication(argc, options.argv);
  // Whether closing the last window ends the shell is the run-event handler's call.
  QApplication::setQuitOnLastWindowClosed(false);

  auto shell = std::make_shared<QtShell>(std::move(arguments));
  shell->set_run_handler(std::move(options.on_run_event));
  if (options.on_built) options.on_built(shell);

  std::weak_ptr<QtShell> weak = shell;
  QObject::connect(app, &QGuiApplication::lastWindowClosed, shell->context(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto request = run_event(RunEvent::Kind::ExitRequested);
    self->deliver(request);
    if (!request.refused) QCoreApplication::exit(0);
  });
  QTimer::singleShot(0, shell->context(), [weak, setup = std::move(options.setup)] {
    auto self = weak.lock();
    if (!self) return;
    if (setup) {
      if (auto done = setup(self); !done) {
        std::fprintf(stderr, "setup failed: %s\n", done.error().c_str());
        end_process(1);
      }
    }
    auto ready = run_event(RunEvent::Kind::Ready);
    self->deliver(ready);
  });
#ifdef __APPLE__
  app->installEventFilter(new ReopenFilter(weak));
#endif

  int code = app->exec();
  shell->loop_ended();
  auto exit = run_event(RunEvent::Kind::Exit);
  shell->deliver(exit);
  end_process(code);
}

QWebEngineView* native_view(const Window& window) {
  auto* qt = dynamic_cast<const QtWindow*>(&window);
  return qt ? qt->view() : nullptr;
}

QAction* native_action(const MenuItem& item) {
  auto* qt = dynamic_cast<const QtItem*>(&item);
  return qt ? qt->action() : nullptr;
}

QMenu* native_menu(const Menu& menu) {
  auto* qt = dynamic_cast<const QtMenu*>(&menu);
  return qt ? qt->menu() : nullptr;
}

QSystemTrayIcon* native_tray(const TrayIcon& tray) {
  auto* qt = dynamic_cast<const QtTray*>(&tray);
  return qt ? qt->icon() : nullptr;
}

}  // namespace tarnwick::platform::qt
