// What a first start of the real TarnwickApp leaves in the user's files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Starts the app hidden, with no preferences set up beforehand, waits for its status file, then
// compares the preferences, status report and login entry on disk before ending it with SIGTERM.
TEST(FirstStartE2E, WritesPreferencesStatusAndTheLoginEntry) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TempDir tmp;
  AppOptions options;
  options.args = {"--hidden"};
  AppRun shell(display, tmp.path(), options);
  const auto root = shell.data_root();
  // The one wait for startup: the reads below don't poll, so they rely on the other files being
  // written by the time this one exists.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "desktop.status.json"); }))
      << shell.stderr_text();

  EXPECT_EQ(read_file(root / "desktop.toml"),
            "# 由 Tarnwick 桌面壳维护；手工修改后需重启应用生效。\n"
            "schema = 1\n"
            "autostart = true\n"
            "close_window_to_tray = true\n");

  const std::string status = read_file(root / "desktop.status.json");
  // With exceptions off, malformed text yields a discarded value, which fails is_object() and
  // prints the raw status.
  auto report = nlohmann::json::parse(status, nullptr, false);
  ASSERT_TRUE(report.is_object()) << status;
  EXPECT_EQ(report["ok"], true);
  EXPECT_TRUE(report["apply_id"].is_null());
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(report["applied"],
            nlohmann::json::parse(R"({"autostart":true,"close_window_to_tray":true})"));
  EXPECT_EQ(status.find_first_of(" \n"), std::string::npos) << "compact, without a final newline";

  // The login entry starts this very executable, hidden.
  const auto entry =
      read_file(shell.home() / ".config" / "autostart" / "dev.tarnwick.desktop.desktop");
  const auto app = std::filesystem::canonical(TARNWICK_APP_PATH).string();
  // The newlines on both sides pin the whole line, so an extra argument fails too.
  EXPECT_NE(entry.find("\nExec=\"" + app + "\" --hidden\n"), std::string::npos) << entry;

  // Nothing is left for the temporary files.
  EXPECT_FALSE(std::filesystem::exists(root / "desktop.toml.tmp"));
  EXPECT_FALSE(std::filesystem::exists(root / "desktop.status.json.tmp"));

  shell.send_signal(SIGTERM);
  auto code = shell.wait_exit();
  ASSERT_TRUE(code);
  // WIFEXITED must be checked as well: death by SIGTERM gives raw status 15, whose WEXITSTATUS is
  // also 0.
  EXPECT_TRUE(WIFEXITED(*code) && WEXITSTATUS(*code) == 0) << *code;
}

}  // namespace
}  // namespace tarnwick::testing
