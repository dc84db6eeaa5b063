#include "qt_shell/console/downloads.h"

#include <unistd.h>

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/result.h"
#include "base/text.h"
#include "console_rules/download_name.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "qt_shell/console/download_bar.h"

namespace tarnwick::qt_shell {
namespace {

using Request = QWebEngineDownloadRequest;

constexpr char kDoneTitle[] = "下载完成";
constexpr char kFailedTitle[] = "下载失败";
constexpr char kCancelledTitle[] = "下载已取消";
constexpr std::string_view kDoneBody = "{} 已保存到 {}";
constexpr std::string_view kFailedBody = "{}：{}";

// Names being downloaded now, by full path: their partial files may not exist
// yet, and two downloads must not pick the same name.
std::set<std::filesystem::path>& reserved() {
  static std::set<std::filesystem::path> names;
  return names;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path downloads_dir() {
  // Linux: the XDG downloads folder (user-dirs.dirs), else ~/Downloads; macOS: ~/Downloads.
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/Downloads");
  return std::filesystem::path(dir.toStdString());
}

std::string reason_of(const Request& request) {
  switch (request.interruptReason()) {
    case Request::FileAccessDenied:
      return "没有写入下载文件夹的权限";
    case Request::FileNoSpace:
      return "磁盘空间不足";
    case Request::FileNameTooLong:
      return "文件名过长";
    case Request::FileTooLarge:
      return "文件过大";
    case Request::NetworkFailed:
    case Request::NetworkTimeout:
    case Request::NetworkDisconnected:
    case Request::NetworkServerDown:
      return "与服务器的连接中断";
    case Request::ServerFailed:
    case Request::ServerBadContent:
    case Request::ServerUnauthorized:
    case Request::ServerForbidden:
    case Request::ServerUnreachable:
      return "服务器没有给出文件";
    default:
      break;
  }
  const auto text = request.interruptReasonString().toStdString();
  return text.empty() ? std::string("未知原因") : text;
}

// The engine writes to "<name>.download" and renames it when the last byte is in.
constexpr char kEngineSuffix[] = ".download";

// What did not finish never stays behind, under any name.
void drop_partial(const std::filesystem::path& partial) {
  ::unlink(partial.c_str());
  auto engine = partial;
  engine += kEngineSuffix;
  ::unlink(engine.c_str());
}

// One download from acceptance to its end.
struct Transfer {
  std::filesystem::path dir;
  std::string name;  // the final name it was given at the start
  std::filesystem::path partial;
  QPointer<DownloadRow> row;
};

// The download has ended: the bar lets it go, a finished file takes its name,
// and the user hears how it went.
void finish(const Transfer& transfer, const Request& request, DownloadBar& bar,
            const Announce& announce) {
  reserved().erase(transfer.dir / transfer.name);
  if (transfer.row) bar.remove(transfer.row);
  if (request.state() == Request::DownloadCompleted) {
    auto saved = console_rules::commit_download(transfer.partial, transfer.dir, transfer.name);
    if (saved) {
      announce(kDoneTitle,
               qtext(fill_template(kDoneBody,
                                   {display_path(saved->filename()), display_path(transfer.dir)})),
               false);
      return;
    }
    drop_partial(transfer.partial);
    announce(kFailedTitle, qtext(fill_template(kFailedBody, {transfer.name, saved.error()})), true);
    return;
  }
  drop_partial(transfer.partial);
  if (request.state() == Request::DownloadCancelled) {
    announce(kCancelledTitle, qtext(transfer.name), false);
  } else {
    announce(kFailedTitle, qtext(fill_template(kFailedBody, {transfer.name, reason_of(request)})),
             true);
  }
}

}  // namespace

struct ConsoleDownloads::Running {
  std::shared_ptr<Transfer> transfer;
  QPointer<Request> request;
};

ConsoleDownloads::~ConsoleDownloads() {
  for (const auto& running : running_) {
    if (!running->request) continue;
    const Request::DownloadState state = running->request->state();
    if (state != Request::DownloadRequested && state != Request::DownloadInProgress) continue;
    // Its stateChanged would reach a finish() with this object and its bar gone.
    QObject::disconnect(running->request, nullptr, this, nullptr);
    running->request->cancel();
    reserved().erase(running->transfer->dir / running->transfer->name);
    drop_partial(running->transfer->partial);
    announce_(kCancelledTitle, qtext(running->transfer->name), false);
  }
}

ConsoleDownloads::ConsoleDownloads(QWebEngineProfile* profile, QWebEnginePage* page,
                                   std::function<DownloadBar&()> bar, Announce announce)
    : QObject(page), page_(page), bar_(std::move(bar)), announce_(std::move(announce)) {
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [this](Request* request) { start(request); });
}

void ConsoleDownloads::start(Request* request) {
  // Every console window hears the profile; only the page's own is taken.
  if (request->page() != page_) return;
  if (request->state() != Request::DownloadRequested) return;

  QString suggested = request->suggestedFileName();
  if (suggested.isEmpty()) suggested = request->downloadFileName();
  const std::string name = console_rules::safe_download_name(suggested.toStdString());

  const auto dir = downloads_dir();
  if (auto made = platform::make_directories(dir, 0777); !made) {
    request->cancel();
    announce_(kFailedTitle,
              qtext(fill_template(
                  kFailedBody, {name, failure_text("创建下载文件夹", dir, made.error().text())})),
              true);
    return;
  }

  const std::string free = console_rules::first_free_name(name, [&](const std::string& candidate) {
    return reserved().contains(dir / candidate) || console_rules::name_in_use(dir, candidate);
  });
  auto transfer = std::make_shared<Transfer>();
  transfer->dir = dir;
  transfer->name = free;
  transfer->partial = dir / (free + std::string(console_rules::kPartialSuffix));
  reserved().insert(dir / free);

  request->setDownloadDirectory(QString::fromStdString(dir.string()));
  request->setDownloadFileName(QString::fromStdString(transfer->partial.filename().string()));
  transfer->row = bar_().add(qtext(free), [request = QPointer<Request>(request)] {
    if (request) request->cancel();
  });

  auto progress = [transfer, request] {
    if (transfer->row) transfer->row->set_progress(request->receivedBytes(), request->totalBytes());
  };
  connect(request, &Request::receivedBytesChanged, this, progress);
  connect(request, &Request::totalBytesChanged, this, progress);
  auto running = std::make_shared<Running>(Running{transfer, request});
  running_.push_back(running);
  connect(request, &Request::stateChanged, this,
          [this, transfer, request, running](Request::DownloadState state) {
            if (state == Request::DownloadCompleted || state == Request::DownloadCancelled ||
                state == Request::DownloadInterrupted) {
              std::erase(running_, running);
              finish(*transfer, *request, bar_(), announce_);
            }
          });
  request->accept();
}

}  // namespace tarnwick::qt_shell
