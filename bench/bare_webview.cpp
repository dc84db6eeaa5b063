// The baseline of the start-up benchmark: a bare Qt WebEngine window and
// nothing else, loading URL at the inner size WIDTHxHEIGHT. Writes the same
// trace line as the shell when the load has finished and keeps the window
// open until it is killed.
//
//   bare_webview URL WIDTHxHEIGHT
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: bare_webview URL WIDTHxHEIGHT\n");
    return 2;
  }
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle("bare webview");
  view.setFixedSize(width, height);
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::string line = std::string("trace: load-finished bare") + (ok ? " ok " : " failed ") +
                             std::to_string(ns) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  });
  view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
