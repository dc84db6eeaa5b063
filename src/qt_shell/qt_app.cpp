#include "qt_shell/qt_app.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_info.h"
#include "qt_shell/conversions.h"
#include "qt_shell/language.h"
#include "qt_shell/qt_shell.h"
#include "qt_shell/quit_filter.h"
#include "qt_shell/reopen_filter.h"
#include "qt_shell/toolkit_messages.h"

namespace tarnwick::qt_shell {
namespace {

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

// The web engine's own start-up report and Chromium's log lines mean nothing
// to a user; TARNWICK_DEBUG_WEBENGINE=1 keeps them for whoever is debugging it.
bool webengine_chatter_wanted() {
  const char* debug = std::getenv("TARNWICK_DEBUG_WEBENGINE");
  return debug && std::strcmp(debug, "1") == 0;
}

// What the toolkit is given as its command line. The user's arguments are the
// shell's alone: Qt and the web engine would obey their own options among
// them (a remote-debugging port would open the logged-in console to any local
// program). Only the program name goes in, the engine's language and its
// quiet switch.
std::vector<char*> toolkit_arguments(char* program) {
  static char web_engine_args[] = "--webEngineArgs";
  static char language[sizeof kEngineLanguageArgument];
  std::memcpy(language, kEngineLanguageArgument, sizeof language);
  static char quiet[] = "--log-level=3";
  static char fallback_name[] = "TarnwickApp";
  std::vector<char*> out{program ? program : fallback_name, web_engine_args, language};
  if (!webengine_chatter_wanted()) out.push_back(quiet);
  out.push_back(nullptr);
  return out;
}

// How long writing out the console's storage may hold up the end.
constexpr auto kWriteOutLimit = std::chrono::seconds(5);

// Cookies and local storage reach the disk only when the engine shuts down in
// order (its own timers write them every few seconds to half a minute): the
// windows go, then their profile, then the application with the engine.
// The process still ends by _exit afterwards; a stuck shutdown is cut short.
void write_out_web_storage(QApplication* app, QtShell& shell, int code) {
  std::thread([code] {
    std::this_thread::sleep_for(kWriteOutLimit);
    std::fprintf(stderr, "控制台存储写出超时，直接退出\n");
    end_process(code);
  }).detach();
  shell.destroy_windows();
  shell.release_console_profile();
  delete app;
}

// The rules for what the toolkit may write to standard error, which carries
// the shell's own messages: nothing of the pages' (their console.warn,
// console.error and uncaught errors, a line each, as many as a page likes,
// in every build) and none of the web engine's reports.
constexpr char kQuietLogging[] =
    "js=false\n"
    "qt.webengine*.debug=false\n"
    "qt.webengine*.info=false";

// What must be settled before the QApplication exists.
void prepare_application() {
  keep_toolkit_messages_for_debugging();
  if (!webengine_chatter_wanted())
    QLoggingCategory::setFilterRules(QString::fromLatin1(kQuietLogging));
  // Chromium refuses to start its sandbox as root. Only CI and containers run
  // the shell as root; real users never do, so their sandbox stays on.
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }
  prefer_chinese();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(qstr(platform::app_info::kProductName));
  QCoreApplication::setApplicationVersion(qstr(platform::app_info::kVersion));
  QCoreApplication::setOrganizationName(qstr(platform::app_info::kProductName));
  QGuiApplication::setApplicationDisplayName(qstr(platform::app_info::kProductName));
  // The desktop entry's file name: Qt takes what precedes ".desktop" as the
  // Wayland app id, by which docks find the entry and its icon.
  QGuiApplication::setDesktopFileName(qstr(platform::app_info::kIdentifier) +
                                      QStringLiteral(".desktop"));
}

QApplication* create_application(char* program) {
  // QApplication keeps references to both; neither is ever destroyed, the
  // process ends by _exit.
  static std::vector<char*> kept_argv = toolkit_arguments(program);
  static int kept_argc = static_cast<int>(kept_argv.size()) - 1;
  auto* app = new QApplication(kept_argc, kept_argv.data());
  // Whether closing the last window ends the shell is the run-event handler's call.
  QApplication::setQuitOnLastWindowClosed(false);
  install_qt_translations();
  return app;
}

// Closing the last window asks to exit; the handler may refuse.
void exit_on_last_window_closed(QApplication& app, const std::shared_ptr<QtShell>& shell) {
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, shell->context(),
                   [weak = std::weak_ptr<QtShell>(shell)] {
                     auto self = weak.lock();
                     if (!self) return;
                     auto request = run_event(platform::RunEvent::Kind::ExitRequested);
                     request.no_tray = !QSystemTrayIcon::isSystemTrayAvailable();
                     self->deliver(request);
                     if (!request.refused) QCoreApplication::exit(0);
                   });
}

// Once the loop runs: the setup step (its failure ends the process), then
// Ready to the handler it gave.
void start_when_ready(const std::shared_ptr<QtShell>& shell, platform::SetupStep setup) {
  QTimer::singleShot(0, shell->context(),
                     [weak = std::weak_ptr<QtShell>(shell), setup = std::move(setup)] {
                       auto self = weak.lock();
                       if (!self) return;
                       if (setup) {
                         auto handler = setup(self);
                         if (!handler) {
                           std::fprintf(stderr, "启动设置失败：%s\n", handler.error().c_str());
                           end_process(1);
                         }
                         self->set_run_handler(std::move(*handler));
                       }
                       auto ready = run_event(platform::RunEvent::Kind::Ready);
                       self->deliver(ready);
                     });
}

}  // namespace

std::shared_ptr<platform::Shell> make_shell() {
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments())
    arguments.push_back(argument.toStdString());
  return std::make_shared<QtShell>(std::move(arguments));
}

[[noreturn]] void run(AppOptions options) {
  // Before Qt may rewrite argv.
  auto arguments = collect_arguments(options.argc, options.argv);
  prepare_application();
  QApplication* app =
      create_application(options.argc > 0 && options.argv ? options.argv[0] : nullptr);

  auto shell = std::make_shared<QtShell>(std::move(arguments));
  if (options.on_built) options.on_built(shell);
  exit_on_last_window_closed(*app, shell);
  start_when_ready(shell, std::move(options.setup));
#ifdef __APPLE__
  app->installEventFilter(new ReopenFilter(shell));
#endif
  app->installEventFilter(new QuitFilter(shell));

  shell->set_last_words(
      [app, shell = shell.get()](int code) { write_out_web_storage(app, *shell, code); });
  shell->finish(app->exec());
}

}  // namespace tarnwick::qt_shell
