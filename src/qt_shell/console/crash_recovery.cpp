#include "qt_shell/console/crash_recovery.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

constexpr char kHeadline[] = "控制台页面意外结束";
constexpr char kExplanation[] =
    "显示控制台的页面进程在一分钟内三次意外结束，已停止自动重新加载。"
    "Tarnwick 服务仍在运行；可以点击下面的按钮重新加载控制台。"
    "如果问题反复出现，请从托盘菜单重启 Tarnwick。";
constexpr char kReload[] = "重新加载";
constexpr char kStoppedLine[] = "控制台页面进程一分钟内三次意外结束，已停止自动重新加载";

}  // namespace

CrashPanel::CrashPanel(std::function<void()> on_reload, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("crash-panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(16);
  auto* headline = new QLabel(QString::fromUtf8(kHeadline), this);
  QFont font = headline->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  headline->setFont(font);
  headline->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(QString::fromUtf8(kExplanation), this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setFixedWidth(520);
  auto* button = new QPushButton(QString::fromUtf8(kReload), this);
  button->setObjectName(QStringLiteral("crash-reload"));
  button->setDefault(true);
  connect(button, &QPushButton::clicked, this, [on_reload = std::move(on_reload)] { on_reload(); });
  layout->addWidget(headline);
  layout->addWidget(text, 0, Qt::AlignHCenter);
  layout->addWidget(button, 0, Qt::AlignHCenter);
}

CrashRecovery::CrashRecovery(QWebEngineView* view, std::function<void(bool)> explain)
    : QObject(view), view_(view), explain_(std::move(explain)) {
  connect(view_, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
    if (!url.isEmpty()) last_ = url;
  });
  connect(view_, &QWebEngineView::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            on_ended(status != QWebEnginePage::NormalTerminationStatus);
          });
}

void CrashRecovery::revive() {
  if (!dead_) return;
  budget_.reset();
  reload();
}

void CrashRecovery::on_ended(bool abnormal) {
  if (!abnormal) return;
  dead_ = true;
  if (!budget_.allow_reload(console_rules::CrashBudget::Clock::now())) {
    std::fprintf(stderr, "%s\n", kStoppedLine);
    explain_(true);
    return;
  }
  // Not from inside the engine's own notification.
  QTimer::singleShot(0, this, [this] {
    if (dead_) reload();
  });
}

void CrashRecovery::reload() {
  dead_ = false;
  explain_(false);
  if (last_.isEmpty()) last_ = view_->url();
  view_->load(last_);
}

}  // namespace tarnwick::qt_shell
