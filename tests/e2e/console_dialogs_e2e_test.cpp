// The console's own dialogs as a user meets them in the real TarnwickApp:
// the file dialog a file input opens and a server's sign-in, read the way a
// screen reader reads them (through the desktop's accessibility bus) and
// typed into with real keys (xdotool).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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

class ConsoleDialogsE2E : public ::testing::Test {
 protected:
  // The shell with its widgets on the accessibility bus, as for a screen
  // reader, on the stand-in's page.
  void start(const std::string& script_before = "") {
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    AppOptions options = s.options();
    options.server_script = script_before + options.server_script.value_or("");
    options.env.emplace("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    app.emplace(s.display, s.tmp.path() / "work", options);
    ASSERT_TRUE(s.page_shows("path", "/")) << app->stderr_text();
  }

  bool page_is_white() { return s.page_is_white(); }

  std::string xdotool(const std::string& arguments) { return s.xdotool(arguments); }

  // The objects of the open file dialog, once it shows its buttons.
  std::vector<Accessible> file_dialog() {
    std::vector<Accessible> dialog;
    eventually([&] {
      dialog.clear();
      for (const Accessible& object : a11y.objects("Tarnwick")) {
        if (object.window == kTitle) dialog.push_back(object);
      }
      return std::any_of(dialog.begin(), dialog.end(),
                         [](const Accessible& o) { return o.role == "push button"; });
    });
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
    xdotool("windowfocus --sync " + windows.front() + " " + xdotool_args);
  }

  static constexpr char kTitle[] = "选择文件";
  ConsoleSession s;
  AccessibilityBus a11y{s.bus, s.tmp.path() / "a11y-runtime"};
  std::optional<AppRun> app;
};

TEST_F(ConsoleDialogsE2E, AFileInputsDialogSpeaksChineseAndStartsInTheUsersFolders) {
  const auto folder = s.home / "reports";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "january.csv") << "a,b\n";
  start();
  // The engine's own texts follow the language it was started in.
  EXPECT_EQ(s.eval("navigator.language"), "\"zh-CN\"");

  ASSERT_TRUE(s.click("file-input"));
  ASSERT_TRUE(eventually([&] { return dialog_open(); })) << "no file dialog";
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
  EXPECT_TRUE(eventually([&] { return !dialog_open(); }));
  EXPECT_TRUE(s.page_shows("file-result", "january.csv"));

  // The next choice starts where the last one was made.
  ASSERT_TRUE(s.click("file-input"));
  ASSERT_TRUE(eventually([&] { return dialog_open(); }));
  EXPECT_EQ(folder_of(file_dialog()), folder.string());
  type_in_dialog("key Escape");
  EXPECT_TRUE(eventually([&] { return !dialog_open(); }));

  EXPECT_EQ(app->stderr_text().find("翻译"), std::string::npos) << app->stderr_text();
}

// A server's Basic sign-in, typed as a user types it: the user name has the
// focus, Tab goes on to the password, Enter signs in.
TEST_F(ConsoleDialogsE2E, ABasicSignInTypedByTheUserReachesTheServer) {
  const std::string password = "Lighthouse-7731";
  start("basic-auth=alice:" + password + ";");
  ASSERT_TRUE(
      s.eval("document.getElementById('protected-link').scrollIntoView({block: 'center'}); 1"));
  // Painted first: the shade is told from the page's white.
  ASSERT_TRUE(eventually([&] { return page_is_white(); })) << "the page never showed white";
  ASSERT_TRUE(s.click("protected-link"));
  // The sign-in lies over the page, within the web view, which shows a
  // screen reader only the page: its shade over the page's white says it is there.
  ASSERT_TRUE(eventually([&] { return !page_is_white(); })) << "no sign-in";
  xdotool("windowfocus --sync " + s.console_window());
  xdotool("type --delay 40 alice");
  xdotool("key Tab");
  xdotool("type --delay 40 " + password);
  xdotool("key Return");
  EXPECT_TRUE(s.page_shows("signed-in-user", "alice"))
      << s.eval("document.body.innerText").value_or("(no page)");
  const auto requests = console_requests(s.data_root());
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /protected"), 2)
      << "one challenge, one answer";

  // Nowhere but in the engine's memory: not on standard error, not in a file
  // of the user's or the shell's, neither as typed nor as the header carries it.
  const std::string header_form = "YWxpY2U6TGlnaHRob3VzZS03NzMx";  // base64 of alice:password
  for (const std::string& secret : {password, header_form}) {
    EXPECT_EQ(app->stderr_text().find(secret), std::string::npos);
    EXPECT_EQ(command_output("grep -rlaF -- '" + secret + "' '" + s.tmp.path().string() +
                             "' 2>/dev/null"),
              "")
        << secret;
  }
}

}  // namespace
}  // namespace tarnwick::testing
