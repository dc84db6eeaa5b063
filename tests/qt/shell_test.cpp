// The Qt shell with real windows, menus and a tray icon under Xvfb.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebEngineView>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/icon.h"
#include "qt/qt_helpers.h"
#include "qt/stand_in.h"
#include "qt_shell/qt_app.h"
#include "qt_shell/qt_native.h"

namespace tarnwick::qt_test {
namespace {

using platform::Content;
using platform::PageLoad;
using platform::WindowEvent;
using platform::WindowPtr;
using platform::WindowSpec;

// Runs f on a fresh thread and joins it before returning, so the result is complete and needs no
// lock. The result is default-constructed first, so f must return a default-constructible,
// assignable type. The calling thread is blocked in the join and turns no event loop meanwhile:
// work that f queues for the main thread is still pending when this returns, and an f that waited
// for such work would hang.
template <class F>
auto on_worker(F&& f) {
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

// Gives each test a shell of its own and tracks the Qt views built through it. The teardown spins
// the loop while the fixture still holds the shell, so windows are gone before the shell is
// released.
class QtShellTest : public ::testing::Test {
 protected:
  void SetUp() override { shell = tarnwick::qt_shell::make_shell(); }

  void TearDown() override { close_and_wait(views); }

  // Reports a failed build as a test failure and returns null, so callers check the pointer before
  // using it. A test that expects a refusal calls shell->build_window directly instead.
  WindowPtr build(WindowSpec desc) {
    auto window = shell->build_window(std::move(desc));
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    // The tracked pointer turns null once Qt deletes the view, so a window the test closed itself
    // is simply skipped at teardown.
    views.emplace_back(tarnwick::qt_shell::native_view(**window));
    return *window;
  }

  // A window whose first load has finished.
  WindowPtr build_loaded(std::string label, Content content = Content::app_page()) {
    // The flag is shared because the window's hook can be called again for later loads, after this
    // function and its locals are gone.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    auto window = build(window_spec(std::move(label), 400, 300, true, std::move(content),
                                    [loaded](const WindowPtr&, PageLoad load) {
                                      if (load == PageLoad::Finished) loaded->store(true);
                                    }));
    EXPECT_TRUE(spin_until([&] { return loaded->load(); }));
    return window;
  }

  std::shared_ptr<platform::Shell> shell;
  std::vector<QPointer<QWebEngineView>> views;
};

TEST_F(QtShellTest, RunOnMainThreadIsInlineOnMainAndQueuedFromAWorker) {
  bool ran_inline = false;
  ASSERT_TRUE(shell->run_on_main_thread([&] { ran_inline = true; }));
  // No loop turn lies between the call and this check, so the flag can only be set if the work ran
  // inside the call.
  EXPECT_TRUE(ran_inline);
  EXPECT_TRUE(shell->is_main_thread());

  // ran_on is a plain variable: it is written before the atomic flag is set and read after the
  // flag is seen, which makes the read well ordered.
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  bool worker_is_main = true;
  auto posted = on_worker([&] {
    worker_is_main = shell->is_main_thread();
    return shell->run_on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_FALSE(worker_is_main);
  // The worker has been joined but the loop has not turned yet, so work that was really queued
  // cannot have run by now.
  EXPECT_FALSE(ran.load()) << "ran on the worker instead of being queued";
  ASSERT_TRUE(spin_until([&] { return ran.load(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(QtShellTest, WindowsAreFoundByLabelFromAnyThreadAndLabelsAreUnique) {
  auto window = build(window_spec("splash", 520, 380));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label(), "splash");
  EXPECT_EQ(on_worker([&] { return shell->window("splash"); }), window);
  EXPECT_EQ(on_worker([&] { return shell->window("main"); }), nullptr);

  auto again = shell->build_window(window_spec("splash"));
  // A second window with a used label is refused, and the error has to name that label.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("splash"), std::string::npos);

  // Lookups work from a worker, but building does not: the call fails, and the label it asked for
  // stays unregistered.
  auto off_main = on_worker([&] { return shell->build_window(window_spec("other")); });
  EXPECT_FALSE(off_main);
  EXPECT_EQ(shell->window("other"), nullptr);

  auto* view = tarnwick::qt_shell::native_view(*window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Tarnwick");
  // Once its page has something to show.
  EXPECT_TRUE(spin_until([&] { return view->isVisible(); }));
  EXPECT_EQ(view->size(), QSize(520, 380));
}

TEST_F(QtShellTest, CallsFromAWorkerReachTheWindow) {
  auto window = build_loaded("main");
  ASSERT_TRUE(window);
  auto* view = tarnwick::qt_shell::native_view(*window);
  // Both calls return while the main thread sits in the join, so success here means the request
  // was accepted. The effects are checked below, once the loop has turned.
  auto resized = on_worker([&] { return window->set_size(640, 480); });
  auto evaluated = on_worker([&] { return window->eval("document.title = 'from-worker'"); });
  EXPECT_TRUE(resized);
  EXPECT_TRUE(evaluated);
  // The window was built at 400 by 300, so the condition starts out false and at least one loop
  // turn passes before the title is read.
  EXPECT_TRUE(spin_until([&] { return view->size() == QSize(640, 480); }))
      << view->width() << "x" << view->height();
  EXPECT_EQ(run_js(view, "document.title").toString(), "from-worker");
}

TEST_F(QtShellTest, FixedSizeWindowStaysFixedWhenResized) {
  auto window = build(window_spec("notice", 520, 380, false));
  ASSERT_TRUE(window);
  auto* view = tarnwick::qt_shell::native_view(*window);
  // A window that is not resizable has equal minimum and maximum sizes.
  EXPECT_EQ(view->minimumSize(), QSize(520, 380));
  EXPECT_EQ(view->maximumSize(), QSize(520, 380));
  // set_size has to move both limits along with the size. Were they left at 520 by 380, Qt would
  // clamp the requested 600 by 400 back to them.
  ASSERT_TRUE(window->set_size(600, 400));
  EXPECT_EQ(view->minimumSize(), QSize(600, 400));
  EXPECT_EQ(view->maximumSize(), QSize(600, 400));
  // A zero width is refused even though the height is valid.
  EXPECT_FALSE(window->set_size(0, 400));
}

TEST_F(QtShellTest, RequestCloseIsDeferredAndTheClosedWindowIsDestroyedAndInert) {
  auto window = build(window_spec("main"));
  ASSERT_TRUE(window);
  // A guarded pointer, because the view is deleted during the test and a plain one would dangle in
  // the checks that follow.
  QPointer<QWebEngineView> view = tarnwick::qt_shell::native_view(*window);
  std::vector<WindowEvent> events;
  window->on_event([&](const WindowPtr& from, WindowEvent event) {
    EXPECT_EQ(from, window);
    // Other events, such as focus or resize, may arrive at any time; leaving them out lets the
    // list be compared exactly.
    if (event == WindowEvent::CloseRequested || event == WindowEvent::Destroyed)
      events.push_back(event);
  });

  // Waiting for the window to show first gives the later visibility check its meaning: the window
  // was up, and request_close did not take it down inside the call.
  ASSERT_TRUE(spin_until([&] { return view && view->isVisible(); }));
  ASSERT_TRUE(window->request_close());
  EXPECT_TRUE(events.empty()) << "closed inside the call";
  EXPECT_TRUE(view && view->isVisible());
  EXPECT_EQ(shell->window("main"), window);

  // Each turn in spin_until also flushes deferred deletions, so the view can be destroyed even
  // though no outer event loop is running.
  ASSERT_TRUE(
      spin_until([&] { return !events.empty() && events.back() == WindowEvent::Destroyed; }));
  EXPECT_EQ(events, (std::vector{WindowEvent::CloseRequested, WindowEvent::Destroyed}));
  EXPECT_TRUE(view.isNull());
  EXPECT_EQ(shell->window("main"), nullptr);

  // The handle outlives its native view, since the test still holds it. From then on each of these
  // calls has to return a failed status instead of touching the deleted view.
  const std::vector<std::pair<const char*, std::function<Status()>>> calls = {
      {"eval", [&] { return window->eval("1"); }},
      {"navigate", [&] { return window->navigate("about:blank"); }},
      {"set_size", [&] { return window->set_size(100, 100); }},
      {"center", [&] { return window->center(); }},
      {"show", [&] { return window->show(); }},
      {"focus", [&] { return window->focus(); }},
      {"unminimize", [&] { return window->unminimize(); }},
      {"request_close", [&] { return window->request_close(); }},
  };
  // Both threads are tried because a call from a worker may take a different route, where it could
  // be queued and reported as accepted.
  for (const auto& [name, call] : calls) {
    EXPECT_FALSE(call()) << name << " on the main thread";
    EXPECT_FALSE(on_worker(call)) << name << " from a worker";
  }

  // The label is free again.
  EXPECT_TRUE(build(window_spec("main")));
}

TEST_F(QtShellTest, PageLoadHookSeesStartAndFinishOfEveryLoad) {
  std::vector<PageLoad> loads;
  bool all_on_main = true;
  auto window = build(window_spec("main", 800, 600, true,
                                  Content::external("data:text/html,<title>first</title>"),
                                  [&](const WindowPtr&, PageLoad load) {
                                    all_on_main = all_on_main && shell->is_main_thread();
                                    loads.push_back(load);
                                  }));
  ASSERT_TRUE(window);
  // The first load yields two entries, Started and Finished. The list is not cleared, so the
  // second load is complete at four.
  ASSERT_TRUE(spin_until([&] { return loads.size() >= 2; }));
  auto* view = tarnwick::qt_shell::native_view(*window);
  EXPECT_EQ(run_js(view, "document.title").toString(), "first");

  ASSERT_TRUE(on_worker([&] { return window->navigate("data:text/html,<title>second</title>"); }));
  ASSERT_TRUE(spin_until([&] { return loads.size() >= 4; }));
  EXPECT_EQ(loads, (std::vector{PageLoad::Started, PageLoad::Finished, PageLoad::Started,
                                PageLoad::Finished}));
  EXPECT_TRUE(all_on_main);
  EXPECT_EQ(run_js(view, "document.title").toString(), "second");

  EXPECT_FALSE(window->navigate("no scheme here"));
  EXPECT_FALSE(shell->build_window(window_spec("bad", 800, 600, true, Content::external(""))));
}

// The top-level widgets made since `before`.
std::vector<QWidget*> new_top_levels(const QWidgetList& before) {
  std::vector<QWidget*> made;
  // Qt lists hidden top-level widgets as well, which is how a view that has not been shown can be
  // found.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (!before.contains(widget)) made.push_back(widget);
  return made;
}

// A console readied before it is asked for is never seen: the next console
// takes its view, and shows it, at the console's size, on the screen; one
// readied for nothing is let go.
TEST_F(QtShellTest, TheNextConsoleTakesTheReadiedViewAndShowsIt) {
  StandIn server;
  ASSERT_FALSE(server.addr().empty()) << "the stand-in server did not start";
  const QWidgetList before = QApplication::topLevelWidgets();
  // With false as its first argument the call makes no top-level widget; with true it makes
  // exactly one, as checked next.
  shell->prepare_console(false, 700, 500);
  EXPECT_TRUE(new_top_levels(before).empty()) << "no view was asked for";
  shell->prepare_console(true, 700, 500);
  auto made = new_top_levels(before);
  ASSERT_EQ(made.size(), 1u);
  const QPointer<QWidget> readied = made[0];
  // Nothing marks the moment at which a wrongly shown view would have appeared, so the loop runs
  // for a fixed time before the checks.
  spin_for(200);
  EXPECT_FALSE(readied->isVisible());
  // The native window may not exist yet, and a missing handle counts as unexposed. Exposure is
  // checked besides visibility because it tells whether the platform window is on the screen.
  EXPECT_TRUE(!readied->windowHandle() || !readied->windowHandle()->isExposed())
      << "the readied view reached the screen";

  auto loaded = std::make_shared<std::atomic<bool>>(false);
  platform::ConsoleSpec spec;
  spec.window = window_spec("main", 700, 500, true, Content::external(server.url("/")),
                            [loaded](const WindowPtr&, PageLoad load) {
                              if (load == PageLoad::Finished) loaded->store(true);
                            });
  auto console = shell->build_console(std::move(spec));
  ASSERT_TRUE(console) << console.error();
  QWebEngineView* view = tarnwick::qt_shell::native_view(**console);
  ASSERT_NE(view, nullptr);
  // window() returns the top-level ancestor, so this holds whether the readied widget is the web
  // view itself or a container around it.
  EXPECT_EQ(view->window(), readied.data()) << "the console built a view of its own";
  EXPECT_TRUE(spin_until([&] { return loaded->load(); }));
  EXPECT_EQ(view->url().toString().toStdString(), server.url("/"));
  EXPECT_TRUE(
      spin_until([&] { return readied->windowHandle() && readied->windowHandle()->isExposed(); }));
  EXPECT_EQ(readied->size(), QSize(700, 500));
  EXPECT_EQ(readied->windowTitle(), "Tarnwick");

  // Readied again, for a console that does not come.
  const QWidgetList with_console = QApplication::topLevelWidgets();
  // The baseline was taken anew, with the console open, so the console's own widget is not counted
  // as newly made.
  shell->prepare_console(true, 700, 500);
  made = new_top_levels(with_console);
  ASSERT_EQ(made.size(), 1u);
  const QPointer<QWidget> unused = made[0];
  shell->release_prepared_console();
  // No loop turn follows the release, so the unused view must be deleted within the call, not by a
  // deferred deletion.
  EXPECT_TRUE(unused.isNull());

  // This console was not built through the fixture's build, so the teardown does not know its
  // view. The test closes it and waits for the deletion itself.
  ASSERT_TRUE((*console)->request_close());
  EXPECT_TRUE(spin_until([&] { return readied.isNull(); }));
}

TEST_F(QtShellTest, MenuItemsFollowCallsFromAnyThread) {
  auto check = shell->make_check_item("autostart", "开机自启动", true, true);
  auto plain = shell->make_item("status", "状态：启动中…", false);
  ASSERT_TRUE(check && plain);
  QAction* check_action = tarnwick::qt_shell::native_action(**check);
  QAction* plain_action = tarnwick::qt_shell::native_action(**plain);
  EXPECT_TRUE(check_action->isCheckable());
  EXPECT_FALSE(plain_action->isCheckable());
  EXPECT_FALSE(plain_action->isEnabled());
  EXPECT_EQ(plain_action->text(), "状态：启动中…");

  EXPECT_EQ((*check)->is_checked(), true);
  ASSERT_TRUE((*check)->set_checked(false));
  // On the main thread the change reaches the QAction before set_checked returns, so no spin is
  // needed.
  EXPECT_FALSE(check_action->isChecked());
  EXPECT_EQ((*check)->is_checked(), false);

  EXPECT_TRUE(on_worker([&] { return (*check)->set_checked(true); }));
  // The loop has not turned since the worker set the mark, yet the new value must already be
  // readable from another worker.
  EXPECT_EQ(on_worker([&] { return (*check)->is_checked(); }), true);
  EXPECT_TRUE(on_worker([&] { return (*plain)->set_text("状态：运行中"); }));
  EXPECT_TRUE(on_worker([&] { return (*plain)->set_enabled(true); }));
  // The text gets no wait of its own: set_text was called before set_enabled, so the check after
  // this one relies on worker calls taking effect in order.
  ASSERT_TRUE(spin_until([&] { return check_action->isChecked() && plain_action->isEnabled(); }));
  EXPECT_EQ(plain_action->text(), "状态：运行中");

  // A mark flipped by Qt itself is seen from other threads too.
  check_action->toggle();
  EXPECT_EQ(on_worker([&] { return (*check)->is_checked(); }), false);
}

TEST_F(QtShellTest, TrayMenuReportsItemIdsWithTheMarkAlreadyFlipped) {
  auto status = shell->make_item("status", "状态：启动中…", false);
  auto open = shell->make_item("open", "打开控制台", true);
  auto autostart = shell->make_check_item("autostart", "开机自启动", true, true);
  ASSERT_TRUE(status && open && autostart);
  auto menu = shell->make_menu({*status, platform::Separator{}, *open, *autostart});
  ASSERT_TRUE(menu);
  QMenu* qmenu = tarnwick::qt_shell::native_menu(**menu);
  // The separator is an action of its own, so three items give four actions and the check item
  // sits at index 3.
  ASSERT_EQ(qmenu->actions().size(), 4);
  EXPECT_TRUE(qmenu->actions()[1]->isSeparator());
  EXPECT_EQ(qmenu->actions()[3]->text(), "开机自启动");

  std::vector<std::pair<std::string, bool>> chosen;
  auto desc = tray_spec("tarnwick", platform::app_icon_images(), *menu);
  desc.menu_on_left_click = true;
  desc.on_menu = [&](const platform::App& app, const std::string& id) {
    EXPECT_EQ(app, shell);
    // The mark is read inside the handler, to catch the order of flip and report. A failed read
    // counts as true, which the expected list rejects.
    chosen.emplace_back(id, (*autostart)->is_checked().value_or(true));
  };
  auto tray = shell->build_tray(std::move(desc));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ(shell->tray("tarnwick"), *tray);
  EXPECT_EQ(on_worker([&] { return shell->tray("tarnwick"); }), *tray);
  EXPECT_EQ(shell->tray("other"), nullptr);
  EXPECT_FALSE(shell->build_tray(tray_spec("tarnwick", platform::app_icon_images())));
  // A 32 by 32 RGBA image needs 32 * 32 * 4 = 4096 bytes; this one has 100.
  const platform::Rgba short_image{32, 32, std::vector<std::uint8_t>(100)};
  EXPECT_FALSE(shell->build_tray(tray_spec("short", {short_image})));
  // One valid image does not make up for a short one: the whole tray is refused.
  EXPECT_FALSE(shell->build_tray(tray_spec("one-short", {platform::app_icon_rgba(), short_image})));
  EXPECT_FALSE(shell->build_tray(tray_spec("no-image", {})));

  QSystemTrayIcon* icon = tarnwick::qt_shell::native_tray(**tray);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), "Tarnwick");
  EXPECT_EQ(icon->contextMenu(), qmenu);
  EXPECT_FALSE(icon->icon().isNull());

  tarnwick::qt_shell::native_action(**autostart)->trigger();
  tarnwick::qt_shell::native_action(**open)->trigger();
  // The mark starts as true. Triggering the check item flips it to false before the handler runs,
  // giving {"autostart", false}; the plain item leaves it alone, so "open" is also recorded with
  // false.
  EXPECT_EQ(chosen,
            (std::vector<std::pair<std::string, bool>>{{"autostart", false}, {"open", false}}));

  ASSERT_TRUE(on_worker([&] { return (*tray)->set_tooltip("Tarnwick · 运行中"); }));
  EXPECT_TRUE(spin_until([&] { return icon->toolTip() == "Tarnwick · 运行中"; }));

  // What a tray host reports: a left click opens the menu; a double click does
  // not, nor does a left click on an icon whose menu waits for the right button.
  emit icon->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(spin_until([&] { return qmenu->isVisible(); }));
  // The menu has to be hidden again, or the next check would see it still open from the left
  // click.
  qmenu->hide();
  emit icon->activated(QSystemTrayIcon::DoubleClick);
  spin_for(200);
  EXPECT_FALSE(qmenu->isVisible()) << "a double click opened the menu";

  // Both icons share one menu, so qmenu's visibility also shows whether a click on this second
  // icon opened it.
  auto right_only = tray_spec("right-only", platform::app_icon_images(), *menu);
  right_only.menu_on_left_click = false;
  auto other = shell->build_tray(std::move(right_only));
  ASSERT_TRUE(other) << other.error();
  emit tarnwick::qt_shell::native_tray(**other)->activated(QSystemTrayIcon::Trigger);
  spin_for(200);
  EXPECT_FALSE(qmenu->isVisible()) << "a left click opened a menu meant for the right button";
}

// The tray shows the coloured icon as it is, never as a mask (which macOS
// would draw as a monochrome template), at every size, so that a 2x panel
// gets pixels of its own instead of a small image blown up.
TEST_F(QtShellTest, TrayIconIsTheColouredIconAtEverySize) {
  auto tray = shell->build_tray(tray_spec("coloured", platform::app_icon_images()));
  ASSERT_TRUE(tray) << tray.error();
  QSystemTrayIcon* icon = tarnwick::qt_shell::native_tray(**tray);
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->icon().isMask());
  QList<QSize> sizes;
  for (unsigned size : {16, 22, 24, 32, 48, 64}) sizes.append(QSize(size, size));
  // The lists are compared in order, so the sizes must come out ascending as well as complete.
  EXPECT_EQ(icon->icon().availableSizes(), sizes);
  // A 2x panel's 22-point icon is 44 pixels: drawn from the 48 one, not
  // blown up from the 32 one.
  const QImage drawn = icon->icon().pixmap(QSize(44, 44)).toImage();
  ASSERT_EQ(drawn.size(), QSize(44, 44));
  // Sums the absolute red, green and alpha differences over the 44 by 44 pixels, after scaling the
  // file to that size. Zero means identical in those channels; blue is not counted.
  const auto distance_to = [&](const char* png) {
    const QImage other = QImage(png)
                             .scaled(44, 44, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(drawn.format());
    long total = 0;
    for (int y = 0; y < 44; ++y) {
      for (int x = 0; x < 44; ++x) {
        const QColor a = drawn.pixelColor(x, y), b = other.pixelColor(x, y);
        total += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                 std::abs(a.alpha() - b.alpha());
      }
    }
    return total;
  };
  // The threshold is relative, so it does not depend on the exact scaling filter: if the 32 image
  // were 8000 away, the 48 one would have to be closer than 2000.
  EXPECT_LT(distance_to(TARNWICK_SOURCE_DIR "/icons/48x48.png"),
            distance_to(TARNWICK_SOURCE_DIR "/icons/32x32.png") / 4);
}

TEST(AppIcon, PixelsMatchTheBundledPng) {
  auto icon = platform::app_icon_rgba();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  QImage png(TARNWICK_SOURCE_DIR "/icons/32x32.png");
  ASSERT_FALSE(png.isNull());
  png = png.convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(png.size(), QSize(32, 32));
  // Compared row by row through constScanLine, since the icon's rows are tightly packed at 128
  // bytes each while a QImage has a stride of its own.
  for (int y = 0; y < 32; ++y) {
    ASSERT_EQ(0, std::memcmp(png.constScanLine(y), icon.pixels.data() + y * 32 * 4, 32 * 4))
        << "row " << y;
  }
  // Accent dot in the middle, transparent corner outside the rounded square.
  const auto* middle = icon.pixels.data() + (16 * 32 + 16) * 4;
  // Pixel (16, 16) starts at byte (16 * 32 + 16) * 4 = 2112, and its four bytes are red, green,
  // blue and alpha.
  EXPECT_EQ(std::vector<int>(middle, middle + 4), (std::vector<int>{0x00, 0xe5, 0xa0, 0xff}));
  // Byte 3 is the alpha of the top-left pixel.
  EXPECT_EQ(icon.pixels[3], 0);
}

}  // namespace
}  // namespace tarnwick::qt_test
