// The baseline of the start-up benchmark: a bare Qt WebEngine window and
// nothing else, loading the shell's status page from the same resource (or
// the address given), at the splash window's size or the one given. Writes
// the same trace line as the shell when the load has finished and keeps the
// window open until it is killed.
//
//   bare_webview [URL [WIDTHxHEIGHT]]
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle("bare webview");
  int width = 520, height = 380;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) return 2;
  view.setFixedSize(width, height);
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::string line = std::string("trace: load-finished bare") + (ok ? " ok " : " failed ") +
                             std::to_string(ns) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  });
  view.setUrl(QUrl(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("qrc:/index.html")));
  view.show();
  return app.exec();
}
