// The shell's mark on its own close of a window holds for that close alone:
// a close it puts off or that is refused leaves nothing behind for the
// user's next one, which a console's page must be asked about.
#include "qt_shell/own_close.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QWidget>
#include <vector>

namespace tarnwick::qt_test {
namespace {

using qt_shell::close_as_shell;
using qt_shell::closing_as_shell;

// Notes, for every close it is given, whether it was the shell's; refuses
// it while `refuse` is set, as a console waiting for its page does.
class Frame final : public QWidget {
 public:
  bool refuse = false;
  std::vector<bool> seen;

 protected:
  void closeEvent(QCloseEvent* event) override {
    seen.push_back(closing_as_shell(*this));
    if (refuse) {
      event->ignore();
      return;
    }
    QWidget::closeEvent(event);
  }
};

TEST(OwnClose, MarksTheShellsOwnCloseAndNoOther) {
  Frame frame;
  frame.show();
  frame.refuse = true;
  EXPECT_FALSE(close_as_shell(frame)) << "a refused close counts as done";
  EXPECT_FALSE(frame.close());
  EXPECT_FALSE(closing_as_shell(frame)) << "the mark outlived its close";
  frame.refuse = false;
  EXPECT_TRUE(close_as_shell(frame));
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(frame.seen, (std::vector<bool>{true, false, true}))
      << "the user's close after a refused one of the shell's took its mark";
}

}  // namespace
}  // namespace tarnwick::qt_test
