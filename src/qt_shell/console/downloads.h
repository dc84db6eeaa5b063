// Downloads of one console page: saved in the user's downloads folder under a
// safe, free name, shown in the window's download bar while they run and
// announced once when they end. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace tarnwick::qt_shell {

class DownloadBar;
struct ShellState;

// How an ended download is announced (a notification); `failed` marks
// the ones that did not land.
using Announce = std::function<void(const QString& title, const QString& body, bool failed)>;

class ConsoleDownloads final : public QObject {
 public:
  // Takes the profile's downloads that `page` starts and lives as long as
  // the page; `bar` gives the window's download bar, built when first asked.
  // The names downloads hold are kept in `state`, for every window.
  ConsoleDownloads(QWebEngineProfile* profile, QWebEnginePage* page,
                   std::function<DownloadBar&()> bar, Announce announce,
                   std::shared_ptr<ShellState> state);
  // The profile would carry a running download on after its window is gone,
  // with nobody left to move it into place: it is cancelled with its window,
  // its partial file removed, and the user told.
  ~ConsoleDownloads() override;

 private:
  struct Transfer;
  void on_requested(QWebEngineDownloadRequest* request);
  void start(QWebEngineDownloadRequest* request);
  void resume(Transfer& transfer, QWebEngineDownloadRequest* request);
  void follow(Transfer& transfer, QWebEngineDownloadRequest* request);
  void end(quint32 id);
  Transfer* find(quint32 id) const;

  QWebEnginePage* const page_;
  const std::function<DownloadBar&()> bar_;
  const Announce announce_;
  const std::shared_ptr<ShellState> state_;
  std::vector<std::unique_ptr<Transfer>> running_;
};

}  // namespace tarnwick::qt_shell
