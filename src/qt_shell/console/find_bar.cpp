#include "qt_shell/console/find_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVariant>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <deque>

#include "qt_shell/page/page_overlay.h"

namespace tarnwick::qt_shell {
namespace {

constexpr char kBarName[] = "findBar";
// The last search, kept on the view so a reopened bar offers it again.
constexpr char kLastSearch[] = "tarnwickLastSearch";
constexpr int kMargin = 12;
constexpr int kWidth = 380;

class FindBar final : public QFrame {
 public:
  explicit FindBar(QWebEngineView& view) : QFrame(&view), view_(&view) {
    setObjectName(kBarName);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    field_ = new QLineEdit(this);
    field_->setObjectName("findField");
    field_->setPlaceholderText(QStringLiteral("在页面中查找"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    count_ = new QLabel(this);
    count_->setObjectName("findCount");
    count_->setMinimumWidth(56);
    count_->setAlignment(Qt::AlignCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(4);
    row->addWidget(field_, 1);
    row->addWidget(count_);
    row->addWidget(button("findPrevious", QStringLiteral("▲"), QStringLiteral("上一个"),
                          [this] { search(false); }));
    row->addWidget(button("findNext", QStringLiteral("▼"), QStringLiteral("下一个"),
                          [this] { search(true); }));
    row->addWidget(
        button("findClose", QStringLiteral("✕"), QStringLiteral("关闭"), [this] { close_bar(); }));

    connect(field_, &QLineEdit::textChanged, this, [this] { typed(); });
    // A new page has other matches; the bar goes, as in browsers.
    connect(&view, &QWebEngineView::loadStarted, this, [this] { drop(); });
    keep_over_page(*this, [this](QSize size) {
      const int width = qMin(kWidth, size.width() - 2 * kMargin);
      return QRect(size.width() - kMargin - width, kMargin, width, sizeHint().height());
    });
  }

  void open() {
    if (field_->text().isEmpty()) field_->setText(view_->property(kLastSearch).toString());
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
  }

  // As Esc does: the search ends, the current match stays selected.
  void dismiss() { close_bar(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != field_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        search(!(key->modifiers() & Qt::ShiftModifier));
        return true;
      case Qt::Key_Escape:
        close_bar();
        return true;
      default:
        return false;
    }
  }

 private:
  template <class F>
  QToolButton* button(const char* name, const QString& text, const QString& tip, F action) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, action);
    return b;
  }

  // Typing starts a new search; Enter and the arrows step from the current match.
  void typed() {
    queue_.clear();
    search(true);
  }

  void search(bool forward) {
    if (!view_) return;
    const QString text = field_->text();
    view_->setProperty(kLastSearch, text);
    if (text.isEmpty()) {
      stop();
      count_->clear();
      return;
    }
    queue_.push_back({text, forward});
    send_next();
  }

  // One search at a time: the engine ends one still running when the next
  // arrives and makes its current match the page's selection, which would
  // then be where the next search starts.
  void send_next() {
    if (in_flight_ || queue_.empty() || !view_) return;
    const Search next = queue_.front();
    queue_.pop_front();
    in_flight_ = true;
    const int serial = ++serial_;
    view_->findText(
        next.text, next.forward ? QWebEnginePage::FindFlags() : QWebEnginePage::FindBackward,
        [self = QPointer<FindBar>(this), serial](const QWebEngineFindTextResult& result) {
          if (self && self->serial_ == serial) self->finished(result);
        });
  }

  void finished(const QWebEngineFindTextResult& result) {
    in_flight_ = false;
    if (queue_.empty()) show_count(result);
    send_next();
  }

  void show_count(const QWebEngineFindTextResult& result) {
    if (field_->text().isEmpty()) return;
    count_->setText(
        result.numberOfMatches() == 0
            ? QStringLiteral("无结果")
            : QStringLiteral("%1/%2").arg(result.activeMatch()).arg(result.numberOfMatches()));
  }

  // Ends the search; the current match stays selected in the page. The
  // engine answers no search still running then.
  void stop() {
    queue_.clear();
    in_flight_ = false;
    ++serial_;
    if (view_) view_->findText(QString());
  }

  void close_bar() {
    stop();
    if (view_) view_->setFocus(Qt::OtherFocusReason);
    drop();
  }

  void drop() {
    hide();
    deleteLater();
  }

  struct Search {
    QString text;
    bool forward;
  };

  QPointer<QWebEngineView> view_;
  QLineEdit* field_ = nullptr;
  QLabel* count_ = nullptr;
  std::deque<Search> queue_;
  bool in_flight_ = false;
  int serial_ = 0;  // of the search whose answer counts
};

// The view's shown bar; one closed a moment ago may still wait for its deletion.
FindBar* shown_bar(QWebEngineView& view) {
  for (auto* child : view.findChildren<QFrame*>(kBarName, Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) return static_cast<FindBar*>(child);
  }
  return nullptr;
}

}  // namespace

void open_find_bar(QWebEngineView& view) {
  if (auto* bar = shown_bar(view)) return bar->open();
  (new FindBar(view))->open();
}

void close_find_bar(QWebEngineView& view) {
  if (auto* bar = shown_bar(view)) bar->dismiss();
}

}  // namespace tarnwick::qt_shell
