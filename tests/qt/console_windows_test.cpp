// Console windows as one part, with real pages of the stand-in: while one
// page's request waits for the user the engine answers no other page, and a
// close of another window must neither be lost nor keep a dead page's
// window open.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qt/qt_helpers.h"
#include "qt/stand_in.h"
#include "qt_shell/qt_app.h"
#include "qt_shell/qt_native.h"
#include "support/app_runner.h"

namespace tarnwick::qt_test {
namespace {

QWidget* dialog_of(QWebEngineView* view) {
  auto* dialog = view ? view->findChild<QWidget*>("pageDialog") : nullptr;
  return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Runs `act` once `ready` holds, polled from the event loop, which may be a
// request's own (a test waiting below it could not go on).
void when(std::function<bool()> ready, std::function<void()> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout,
                   [timer, ready = std::move(ready), act = std::move(act)] {
                     if (!ready()) return;
                     timer->stop();
                     timer->deleteLater();
                     act();
                   });
  timer->start();
}

class ConsoleWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.addr().empty()) << "the stand-in server did not start";
    shell = tarnwick::qt_shell::make_shell();
  }
  // Their frames go, which closes them without asking.
  void TearDown() override {
    for (const auto& view : views) {
      if (view) view->window()->close();
    }
    spin_until([&] {
      return std::all_of(views.begin(), views.end(), [](const auto& v) { return v.isNull(); });
    });
  }

  // A console window on `path`, shown, its page loaded.
  QWebEngineView* open_console(const std::string& label, const std::string& path) {
    platform::ConsoleSpec spec;
    spec.window = window_spec(label, 900, 700, true, platform::Content::external(server.url(path)));
    auto built = shell->build_console(std::move(spec));
    EXPECT_TRUE(built) << built.error();
    if (!built) return nullptr;
    consoles.push_back(*built);
    QWebEngineView* view = tarnwick::qt_shell::native_view(**built);
    views.emplace_back(view);
    EXPECT_TRUE(spin_until([&] {
      return view->window()->isVisible() &&
             run_js(view, "document.readyState").toString() == "complete";
    }));
    return view;
  }

  // The close a window manager sends (a spontaneous close event).
  static void close_as_the_user(QWidget& frame) {
    const std::string command =
        std::string(XCLOSE_PATH) + " " + std::to_string(frame.winId()) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  StandIn server;
  std::shared_ptr<platform::Shell> shell;
  std::vector<platform::ConsoleWindowPtr> consoles;
  std::vector<QPointer<QWebEngineView>> views;
};

// The engine hears of no renderer's end while another page's alert is
// open; the window of a dead page still goes at once when the user closes it.
TEST_F(ConsoleWindowsTest, ADeadPagesWindowGoesAtOnceWhileAnotherWindowsAlertIsOpen) {
  QWebEngineView* alerting = open_console("main", "/");
  QWebEngineView* dead = open_console("other", "/editor");
  ASSERT_TRUE(alerting && dead);
  QPointer<QWidget> frame = dead->window();
  const qint64 renderer = dead->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);

  bool hidden = false;
  bool done = false;
  when([&] { return dialog_of(alerting) != nullptr; },
       [&] {
         ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
         close_as_the_user(*frame);
         // Long past the page's time to answer, were it waiting for the alert.
         auto* limit = new QTimer(alerting);
         limit->setSingleShot(true);
         limit->start(20000);
         when([&, limit] { return !frame || !frame->isVisible() || !limit->isActive(); },
              [&, limit] {
                hidden = !frame || !frame->isVisible();
                delete limit;
                QTest::keyClick(dialog_of(alerting), Qt::Key_Return);
                done = true;
              });
       });
  alerting->page()->runJavaScript("setTimeout(() => alert('一个提示'), 0); 1");
  ASSERT_TRUE(spin_until([&] { return done; }, 60000));
  EXPECT_TRUE(hidden) << "the dead page's window waited for the alert";
  EXPECT_TRUE(spin_until([&] { return frame.isNull(); }));
  EXPECT_EQ(shell->console("other"), nullptr);
}

}  // namespace
}  // namespace tarnwick::qt_test
