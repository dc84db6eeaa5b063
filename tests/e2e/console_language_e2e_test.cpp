// The shell's language in what Qt draws itself, as a user meets it in the
// real TarnwickApp: the file dialog a file input opens, read the way a screen
// reader reads it (through the desktop's accessibility bus), typed into with
// real keys (xdotool).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/tray_host.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Whether `text` holds a CJK ideograph (U+4E00 to U+9FFF, three bytes in UTF-8).
bool has_chinese(const std::string& text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xe4 && lead <= 0xe9 && (lead != 0xe4 || next >= 0xb8)) return true;
  }
  return false;
}

class ConsoleLanguageE2E : public ::testing::Test {
 protected:
  // The objects of the open file dialog, once it shows its buttons.
  std::vector<Accessible> file_dialog() {
    std::vector<Accessible> dialog;
    wait_until(
        [&] {
          dialog.clear();
          for (const Accessible& object : a11y.objects("Tarnwick")) {
            if (object.window == kTitle) dialog.push_back(object);
          }
          return std::any_of(dialog.begin(), dialog.end(),
                             [](const Accessible& o) { return o.role == "push button"; });
        },
        20s);
    return dialog;
  }

  // The folder the dialog shows: its "look in" box.
  static std::string folder_of(const std::vector<Accessible>& dialog) {
    for (const Accessible& o : dialog) {
      if (o.role == "combo box" && o.name.starts_with("/")) return o.name;
    }
    return "(none)";
  }

  bool dialog_open() { return visible_windows(s.display, kTitle).size() == 1; }

  void type_in_dialog(const std::string& xdotool_args) {
    const auto windows = visible_windows(s.display, kTitle);
    ASSERT_EQ(windows.size(), 1u);
    command_output("DISPLAY=" + s.display.name() + " xdotool windowfocus --sync " +
                   windows.front() + " " + xdotool_args + " 2>&1");
  }

  static constexpr char kTitle[] = "选择文件";
  ConsoleSession s;
  AccessibilityBus a11y{s.bus, s.tmp.path() / "a11y-runtime"};
};

TEST_F(ConsoleLanguageE2E, AFileInputsDialogSpeaksChineseAndStartsInTheUsersFolders) {
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
  const auto folder = s.home / "reports";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "january.csv") << "a,b\n";
  AppOptions options = s.options();
  // Qt exports its widgets to the accessibility bus, as for a screen reader.
  options.env.emplace("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  AppRun app(s.display, s.tmp.path() / "work", options);
  ASSERT_TRUE(s.page_shows("path", "/")) << app.stderr_text();
  // The engine's own texts follow the language it was started in.
  EXPECT_EQ(s.eval("navigator.language"), "\"zh-CN\"");

  ASSERT_TRUE(s.click("file-input"));
  ASSERT_TRUE(wait_until([&] { return dialog_open(); }, 20s)) << "no file dialog";
  std::vector<Accessible> dialog = file_dialog();
  int buttons = 0, labels = 0;
  for (const Accessible& o : dialog) {
    if (o.name.empty() || (o.role != "push button" && o.role != "label")) continue;
    (o.role == "label" ? labels : buttons)++;
    EXPECT_TRUE(has_chinese(o.name)) << o.role << " in English: " << o.name;
  }
  EXPECT_GE(buttons, 2) << "no open and cancel buttons";
  EXPECT_GE(labels, 2);
  EXPECT_EQ(folder_of(dialog), s.home.string()) << "not in the home folder";

  // A file chosen by typing its path: the page gets it.
  type_in_dialog("type --delay 30 '" + (folder / "january.csv").string() + "'");
  type_in_dialog("key Return");
  EXPECT_TRUE(wait_until([&] { return !dialog_open(); }, 10s));
  EXPECT_TRUE(s.page_shows("file-result", "january.csv"));

  // The next choice starts where the last one was made.
  ASSERT_TRUE(s.click("file-input"));
  ASSERT_TRUE(wait_until([&] { return dialog_open(); }, 20s));
  EXPECT_EQ(folder_of(file_dialog()), folder.string());
  type_in_dialog("key Escape");
  EXPECT_TRUE(wait_until([&] { return !dialog_open(); }, 10s));

  EXPECT_EQ(app.stderr_text().find("翻译"), std::string::npos) << app.stderr_text();
}

}  // namespace
}  // namespace tarnwick::testing
