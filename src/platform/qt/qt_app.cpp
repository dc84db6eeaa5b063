#include "platform/qt/qt_app.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversions.h"
#include "platform/app_info.h"
#include "qt_shell.h"
#include "quit_filter.h"
#include "reopen_filter.h"

namespace tarnwick::platform::qt {
namespace {

std::vector<std::string> collect_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc && argv && argv[i]; ++i) out.emplace_back(argv[i]);
  return out;
}

// What must be settled before the QApplication exists.
void prepare_application() {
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
}

QApplication* create_application(int argc, char** argv) {
  // QApplication keeps a reference to argc; neither is ever destroyed, the
  // process ends by _exit.
  static int kept_argc = argc;
  auto* app = new QApplication(kept_argc, argv);
  // Whether closing the last window ends the shell is the run-event handler's call.
  QApplication::setQuitOnLastWindowClosed(false);
  return app;
}

// Closing the last window asks to exit; the handler may refuse.
void exit_on_last_window_closed(QApplication& app, const std::shared_ptr<QtShell>& shell) {
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, shell->context(),
                   [weak = std::weak_ptr<QtShell>(shell)] {
                     auto self = weak.lock();
                     if (!self) return;
                     auto request = run_event(RunEvent::Kind::ExitRequested);
                     self->deliver(request);
                     if (!request.refused) QCoreApplication::exit(0);
                   });
}

// Once the loop runs: the setup step (its failure ends the process), then Ready.
void start_when_ready(const std::shared_ptr<QtShell>& shell, SetupStep setup) {
  QTimer::singleShot(0, shell->context(),
                     [weak = std::weak_ptr<QtShell>(shell), setup = std::move(setup)] {
                       auto self = weak.lock();
                       if (!self) return;
                       if (setup) {
                         if (auto done = setup(self); !done) {
                           std::fprintf(stderr, "setup failed: %s\n", done.error().c_str());
                           std::cout.flush();
                           std::fflush(nullptr);
                           _exit(1);
                         }
                       }
                       auto ready = run_event(RunEvent::Kind::Ready);
                       self->deliver(ready);
                     });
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
  prepare_application();
  QApplication* app = create_application(options.argc, options.argv);

  auto shell = std::make_shared<QtShell>(std::move(arguments));
  shell->set_run_handler(std::move(options.on_run_event));
  if (options.on_built) options.on_built(shell);
  exit_on_last_window_closed(*app, shell);
  start_when_ready(shell, std::move(options.setup));
#ifdef __APPLE__
  app->installEventFilter(new ReopenFilter(shell));
#endif
  app->installEventFilter(new QuitFilter(shell));

  shell->finish(app->exec());
}

}  // namespace tarnwick::platform::qt
