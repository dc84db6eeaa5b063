// The thin bar at the bottom of a console window: one row per download in
// progress, with its name, its progress and a cancel button. Hidden while
// nothing downloads. Main thread only.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace tarnwick::qt_shell {

class DownloadRow final : public QWidget {
 public:
  DownloadRow(const QString& name, std::function<void()> on_cancel, QWidget* parent);
  // total < 0: not known (the bar then only shows that it is busy).
  void set_progress(qint64 received, qint64 total);

 private:
  QLabel* name_;
  QProgressBar* progress_;
};

class DownloadBar final : public QWidget {
 public:
  explicit DownloadBar(QWidget* parent);
  // Owned by the bar; shown at once.
  DownloadRow* add(const QString& name, std::function<void()> on_cancel);
  void remove(DownloadRow* row);

 private:
  QVBoxLayout* rows_;
};

}  // namespace tarnwick::qt_shell
