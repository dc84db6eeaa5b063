#include "qt_shell/console/downloads.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "base/text.h"
#include "console_rules/download_name.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "qt_shell/console/console_page.h"
#include "qt_shell/console/download_bar.h"
#include "qt_shell/shell_state.h"

namespace tarnwick::qt_shell {
namespace {

using Request = QWebEngineDownloadRequest;

constexpr char kDoneTitle[] = "下载完成";
constexpr char kFailedTitle[] = "下载失败";
constexpr char kCancelledTitle[] = "下载已取消";
constexpr std::string_view kDoneBody = "{} 已保存到 {}";
constexpr std::string_view kFailedBody = "{}：{}";

QString qtext(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path downloads_dir() {
  // Linux: the XDG downloads folder (user-dirs.dirs), else ~/Downloads; macOS: ~/Downloads.
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/Downloads");
  return std::filesystem::path(dir.toStdString());
}

bool running(const Request& request) {
  return request.state() == Request::DownloadRequested ||
         request.state() == Request::DownloadInProgress;
}

}  // namespace

// One download from its acceptance to its end, however often the engine
// resumed it.
struct ConsoleDownloads::Transfer {
  quint32 id = 0;
  std::filesystem::path dir;
  std::string name;  // the final name it was given at the start
  std::filesystem::path partial;
  // The file the engine writes for it, once seen; only that file is ever removed.
  std::optional<console_rules::FileId> written;
  QPointer<DownloadRow> row;
  QPointer<Request> request;  // the one the engine updates
  // The engine's objects for it before it resumed: no longer updated, deleted at the end.
  std::vector<QPointer<Request>> earlier;

  std::filesystem::path engine_file() const {
    auto path = partial;
    path += std::string(console_rules::kEngineSuffix);
    return path;
  }
  void note_file() {
    if (!written) written = console_rules::file_id(engine_file());
  }
  // What it wrote and did not move into place.
  void remove_leftovers() const {
    console_rules::remove_written(engine_file(), written);
    console_rules::remove_written(partial, written);
  }
  // Its request objects are the profile's children, which lives as long as
  // the shell: each ended download's would stay otherwise.
  void let_go(QObject* receiver) {
    for (auto& old : earlier) {
      if (old) {
        QObject::disconnect(old, nullptr, receiver, nullptr);
        old->deleteLater();
      }
    }
    earlier.clear();
    if (request) {
      QObject::disconnect(request, nullptr, receiver, nullptr);
      request->deleteLater();
    }
  }
};

ConsoleDownloads::ConsoleDownloads(QWebEngineProfile* profile, QWebEnginePage* page,
                                   std::function<DownloadBar&()> bar, Announce announce,
                                   std::shared_ptr<ShellState> state)
    : QObject(page),
      page_(page),
      bar_(std::move(bar)),
      announce_(std::move(announce)),
      state_(std::move(state)) {
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [this](Request* request) { on_requested(request); });
}

ConsoleDownloads::~ConsoleDownloads() {
  for (const auto& transfer : running_) {
    // Their stateChanged would reach an end() with this object and its bar gone.
    Request* live = transfer->request;
    transfer->let_go(this);
    if (live && running(*live)) live->cancel();
    state_->download_names.release(transfer->dir, transfer->name);
    state_->ended_downloads.insert(transfer->id);
    transfer->remove_leftovers();
    announce_(kCancelledTitle, qtext(transfer->name), false);
  }
  running_.clear();
}

ConsoleDownloads::Transfer* ConsoleDownloads::find(quint32 id) const {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [id](const auto& transfer) { return transfer->id == id; });
  return it == running_.end() ? nullptr : it->get();
}

void ConsoleDownloads::on_requested(Request* request) {
  // Every console window hears the profile; only the page's own is taken,
  // and those of the empty windows it opened.
  if (ConsolePage::download_holder(request->page()) != page_) return;
  if (request->state() != Request::DownloadRequested) return;
  if (auto* transfer = find(request->id())) {
    resume(*transfer, request);
  } else if (state_->ended_downloads.contains(request->id())) {
    // Its end has been told: the engine's late retry stays unanswered.
    request->cancel();
    request->deleteLater();
  } else {
    start(request);
  }
}

void ConsoleDownloads::start(Request* request) {
  QString suggested = request->suggestedFileName();
  if (suggested.isEmpty()) suggested = request->downloadFileName();
  const std::string name = console_rules::safe_download_name(suggested.toStdString());

  const auto dir = downloads_dir();
  if (auto made = platform::make_directories(dir, 0777); !made) {
    request->cancel();
    request->deleteLater();
    announce_(kFailedTitle,
              qtext(fill_template(
                  kFailedBody, {name, failure_text("创建下载文件夹", dir, made.error().text())})),
              true);
    return;
  }

  auto transfer = std::make_unique<Transfer>();
  transfer->id = request->id();
  transfer->dir = dir;
  transfer->name = state_->download_names.take(dir, name);
  transfer->partial = dir / (transfer->name + std::string(console_rules::kPartialSuffix));
  const quint32 id = transfer->id;
  transfer->row = bar_().add(qtext(transfer->name), [this, id] {
    if (auto* running = find(id); running && running->request) running->request->cancel();
  });
  Transfer& added = *running_.emplace_back(std::move(transfer));
  follow(added, request);
}

// The engine resumes a download that broke off (a lost connection, a server
// that went away) with a new request of the same id: the same download,
// under the same name, in the same row.
void ConsoleDownloads::resume(Transfer& transfer, Request* request) {
  if (transfer.request) {
    QObject::disconnect(transfer.request, nullptr, this, nullptr);
    transfer.earlier.push_back(transfer.request);
  }
  follow(transfer, request);
}

void ConsoleDownloads::follow(Transfer& transfer, Request* request) {
  transfer.request = request;
  request->setDownloadDirectory(QString::fromStdString(transfer.dir.string()));
  request->setDownloadFileName(QString::fromStdString(transfer.partial.filename().string()));
  const quint32 id = transfer.id;
  auto progress = [this, id, request] {
    Transfer* t = find(id);
    if (!t) return;
    t->note_file();
    if (t->row) t->row->set_progress(request->receivedBytes(), request->totalBytes());
  };
  connect(request, &Request::receivedBytesChanged, this, progress);
  connect(request, &Request::totalBytesChanged, this, progress);
  connect(request, &Request::stateChanged, this, [this, id](Request::DownloadState state) {
    if (state == Request::DownloadCompleted || state == Request::DownloadCancelled ||
        state == Request::DownloadInterrupted) {
      end(id);
    }
  });
  request->accept();
}

// The download has ended: the bar lets it go, a finished file takes its name,
// and the user hears how it went, once.
void ConsoleDownloads::end(quint32 id) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [id](const auto& transfer) { return transfer->id == id; });
  if (it == running_.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(*it);
  running_.erase(it);
  state_->download_names.release(transfer->dir, transfer->name);
  state_->ended_downloads.insert(id);
  if (transfer->row) bar_().remove(transfer->row);

  const Request::DownloadState state = transfer->request->state();
  const int reason = static_cast<int>(transfer->request->interruptReason());
  transfer->let_go(this);
  // The trim after each end: without it the heap a download used stays
  // with the shell for as long as the console is open.
  state_->heap_trim.release_soon();

  if (state == Request::DownloadCompleted) {
    // The engine has renamed its file to the partial name.
    if (!transfer->written) transfer->written = console_rules::file_id(transfer->partial);
    auto saved = console_rules::commit_download(transfer->partial, transfer->dir, transfer->name);
    if (saved) {
      announce_(kDoneTitle,
                qtext(fill_template(
                    kDoneBody, {display_path(saved->filename()), display_path(transfer->dir)})),
                false);
      return;
    }
    transfer->remove_leftovers();
    announce_(kFailedTitle, qtext(fill_template(kFailedBody, {transfer->name, saved.error()})),
              true);
    return;
  }
  transfer->remove_leftovers();
  if (state == Request::DownloadCancelled) {
    announce_(kCancelledTitle, qtext(transfer->name), false);
  } else {
    announce_(kFailedTitle,
              qtext(fill_template(
                  kFailedBody, {transfer->name, console_rules::download_failure_reason(reason)})),
              true);
  }
}

}  // namespace tarnwick::qt_shell
