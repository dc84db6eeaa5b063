#include "console_frame.h"

#include <QCloseEvent>
#include <QEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <utility>

#include "console_page.h"
#include "crash_recovery.h"
#include "download_bar.h"
#include "qt_window.h"
#include "web_profile.h"
#include "window_frame.h"

namespace tarnwick::platform::qt {

ConsoleFrame::ConsoleFrame(std::weak_ptr<QtWindow> owner, const ConsoleRole& role,
                           Announce announce)
    : owner_(std::move(owner)),
      stack_(new QStackedWidget(this)),
      view_(new QWebEngineView(stack_)),
      page_(new ConsolePage(console_profile(), role.origins, view_)),
      bar_(new DownloadBar(this)),
      recovery_(nullptr) {
  view_->setPage(page_);
  stack_->addWidget(view_);
  recovery_ = new CrashRecovery(stack_, view_);
  new ConsoleDownloads(page_->profile(), page_, bar_, std::move(announce));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(stack_, 1);
  layout->addWidget(bar_);
}

void ConsoleFrame::closeEvent(QCloseEvent* event) {
  auto owner = owner_.lock();
  if (owner) owner->emit_event(WindowEvent::CloseRequested);
  QWidget::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

bool ConsoleFrame::event(QEvent* event) {
  const auto reported = reported_event(event->type());
  const bool handled = QWidget::event(event);
  if (reported) {
    if (auto owner = owner_.lock()) owner->emit_event(*reported);
  }
  return handled;
}

}  // namespace tarnwick::platform::qt
