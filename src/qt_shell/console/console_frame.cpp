#include "qt_shell/console/console_frame.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <utility>

#include "qt_shell/console/console_page.h"
#include "qt_shell/console/crash_recovery.h"
#include "qt_shell/console/download_bar.h"
#include "qt_shell/console/downloads.h"
#include "qt_shell/console/leave_check.h"
#include "qt_shell/first_content.h"
#include "qt_shell/own_close.h"
#include "qt_shell/qt_window.h"
#include "qt_shell/shell_state.h"
#include "qt_shell/window_frame.h"

namespace tarnwick::qt_shell {

namespace {

// Ended downloads are told the way the desktop tells the user anything,
// since the window may be hidden by then.
Announce announce_to_user(const std::shared_ptr<ShellState>& state) {
  return [state](const QString& title, const QString& body, bool failed) {
    state->notifier.tell(Note{title, body, failed, /*must_reach=*/false});
  };
}

}  // namespace

ConsoleFrame::ConsoleFrame(std::weak_ptr<QtWindow> owner, const std::shared_ptr<ShellState>& state,
                           console_rules::OriginSet own, ConsolePage* opener, bool user_started)
    : owner_(std::move(owner)),
      layout_(new QVBoxLayout(this)),
      view_(new QWebEngineView(this)),
      page_(new ConsolePage(state, std::move(own), view_, opener, user_started)),
      recovery_(new CrashRecovery(view_, [this](bool shown) { explain_crash(shown); })),
      leave_(new LeaveCheck(
          *page_, *this, [this] { return recovery_->dead(); }, state)) {
  view_->setPage(page_);
  new ConsoleDownloads(
      page_->profile(), page_, [this]() -> DownloadBar& { return download_bar(); },
      announce_to_user(state), state);
  // The page's own window.close(): the windows it opened go; the console the
  // shell opened stays, as a browser keeps a window the user opened.
  connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] {
    if (!leave_->agreed() && page_->opened()) close_as_shell(*this);
  });
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addWidget(view_, 1);
  first_content_ = new FirstContent(*this, *view_, [this] {
    QWidget::setVisible(true);
    raise_and_activate(*this);
  });
  // A request to the user is something to show (a sign-in before any page).
  page_->on_asking([this] { first_content_->arrived(); });
}

void ConsoleFrame::setVisible(bool visible) {
  if (first_content_ && first_content_->holds(visible)) return;
  QWidget::setVisible(visible);
}

void ConsoleFrame::adopt(std::weak_ptr<QtWindow> owner, console_rules::OriginSet own) {
  owner_ = std::move(owner);
  page_->take_origins(std::move(own));
}

DownloadBar& ConsoleFrame::download_bar() {
  if (!bar_) {
    bar_ = new DownloadBar(this);
    layout_->addWidget(bar_);
  }
  return *bar_;
}

void ConsoleFrame::explain_crash(bool shown) {
  if (shown && !panel_) {
    panel_ = new CrashPanel([this] { recovery_->revive(); }, this);
    layout_->insertWidget(layout_->indexOf(view_) + 1, panel_, 1);
  }
  if (panel_) panel_->setVisible(shown);
  view_->setVisible(!shown);
}

void ConsoleFrame::ask_to_leave(std::function<void(bool)> done) {
  leave_->ask(std::move(done), LeaveCheck::Then::Stay);
}

void ConsoleFrame::closeEvent(QCloseEvent* event) {
  if (!closing_as_shell(*this)) {
    event->ignore();
    // A second close before the page answered the first is the user's word.
    if (!leave_->insist()) leave_->ask([](bool) {}, LeaveCheck::Then::Close);
    return;
  }
  auto owner = owner_.lock();
  if (owner) owner->emit_event(platform::WindowEvent::CloseRequested);
  QWidget::closeEvent(event);
  if (event->isAccepted() && owner) owner->retire();
}

}  // namespace tarnwick::qt_shell
