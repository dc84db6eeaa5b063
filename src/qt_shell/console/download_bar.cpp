#include "qt_shell/console/download_bar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace tarnwick::qt_shell {
namespace {

constexpr int kRowHeight = 28;
constexpr int kNameWidth = 360;
constexpr int kProgressWidth = 240;

}  // namespace

DownloadRow::DownloadRow(const QString& name, std::function<void()> on_cancel, QWidget* parent)
    : QWidget(parent), name_(new QLabel(this)), progress_(new QProgressBar(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 2, 8, 2);
  layout->setSpacing(8);
  name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth));
  name_->setToolTip(name);
  name_->setMinimumWidth(120);
  progress_->setFixedWidth(kProgressWidth);
  progress_->setRange(0, 0);
  progress_->setTextVisible(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel-download"));
  QObject::connect(cancel, &QPushButton::clicked, this,
                   [on_cancel = std::move(on_cancel)] { on_cancel(); });
  layout->addWidget(new QLabel(QStringLiteral("正在下载"), this));
  layout->addWidget(name_, 1);
  layout->addWidget(progress_);
  layout->addWidget(cancel);
  setFixedHeight(kRowHeight);
}

void DownloadRow::set_progress(qint64 received, qint64 total) {
  if (total <= 0) {
    progress_->setRange(0, 0);
    return;
  }
  // Percent, so files past 2 GiB fit the bar's int.
  progress_->setRange(0, 100);
  progress_->setValue(static_cast<int>(received * 100 / total));
}

DownloadBar::DownloadBar(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  setAutoFillBackground(true);
  hide();
}

DownloadRow* DownloadBar::add(const QString& name, std::function<void()> on_cancel) {
  auto* row = new DownloadRow(name, std::move(on_cancel), this);
  rows_->addWidget(row);
  show();
  return row;
}

void DownloadBar::remove(DownloadRow* row) {
  rows_->removeWidget(row);
  row->deleteLater();
  if (rows_->count() == 0) hide();
}

}  // namespace tarnwick::qt_shell
