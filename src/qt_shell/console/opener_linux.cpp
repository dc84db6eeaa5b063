// xdg-open, as a child of the shell whose exit status is heard.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "qt_shell/console/opener.h"

namespace tarnwick::qt_shell {
namespace {

// An opener that started no browser of its own ends within this; one still
// running then has handed the address on (or runs the browser itself, for as
// long as the browser runs) and is no longer waited for.
constexpr std::chrono::milliseconds kHeardFor = std::chrono::seconds(10);

using Failed = std::function<void(const std::string& reason)>;

}  // namespace

void open_outside(const QUrl& url, Failed failed) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    // Qt looks for a browser of its own then.
    if (!QDesktopServices::openUrl(url)) failed("找不到 xdg-open，也找不到浏览器");
    return;
  }
  // Owned by the application until it ends, however long that takes: the
  // opener may be the browser's parent, which must not be killed with it.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(opener);
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());

  // Told at most once, and only while the opener is still heard.
  auto report = std::make_shared<Failed>(std::move(failed));
  auto tell = [report](const std::string& reason) {
    if (auto once = std::exchange(*report, nullptr)) once(reason);
  };
  QTimer::singleShot(kHeardFor, process, [report] { *report = nullptr; });
  QObject::connect(process, &QProcess::finished, process,
                   [process, tell](int code, QProcess::ExitStatus status) {
                     if (status == QProcess::CrashExit) {
                       tell("xdg-open 异常结束");
                     } else if (code != 0) {
                       tell("xdg-open 结束：exit status: " + std::to_string(code));
                     }
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, tell](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     tell("无法启动 xdg-open：" + process->errorString().toStdString());
                     process->deleteLater();
                   });
  process->start();
}

}  // namespace tarnwick::qt_shell
