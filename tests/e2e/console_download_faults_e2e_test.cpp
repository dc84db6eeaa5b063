// Downloads of the real TarnwickApp's console that do not go smoothly: cut
// off once and resumed by the engine, cut off every time, cut off by the
// server's death; two racing for one name; a user's files already at every
// name the engine might use. Each download ends in one state, told by exactly
// one notification (a notification server on the test's bus records them),
// and no file but its own is ever touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/console_session.h"
#include "support/files.h"
#include "support/stand_in.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// Starts a download of `href` from the page's script, as a page's own link would.
bool download(const ConsoleSession& s, const std::string& href) {
  return s
      .eval("(() => { const a = document.createElement('a'); a.href = " + json_text(href) +
            "; document.body.append(a); a.click(); a.remove(); })()")
      .has_value();
}

std::string notifications_text(const ConsoleSession& s) {
  std::string out;
  for (const auto& call : s.notifications->calls()) out += call.summary + " | " + call.body + "\n";
  return out;
}

struct BreakOff {
  const char* how;      // the stand-in's query for it
  bool lands;           // the engine resumes it to the end
  const char* summary;  // the one notification it ends with
  const char* reason;   // in its body, when it fails
};

class ConsoleDownloadBreaksOff : public ::testing::TestWithParam<BreakOff> {};

TEST_P(ConsoleDownloadBreaksOff, ItStaysOneDownloadToItsOneEnd) {
  const BreakOff& c = GetParam();
  ConsoleSession s;
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();

  const std::string path = "/download/slow.bin?mib=4&slow=1";
  ASSERT_TRUE(download(s, path + "&" + c.how));
  ASSERT_TRUE(eventually([&] { return s.notifications->calls_with("slow").size() >= 1; }))
      << notifications_text(s) << app.stderr_text();
  const auto told = s.notifications->calls_with("slow");
  EXPECT_EQ(told[0].summary, c.summary);
  if (c.lands) {
    EXPECT_EQ(entries(s.downloads()), std::set<std::string>{"slow.bin"});
    EXPECT_EQ(told[0].body, "slow.bin 已保存到 " + s.downloads().string());
    const auto whole = http_get(s.server_port, path);
    ASSERT_TRUE(whole && whole->size() == 4 * kMiB);
    EXPECT_TRUE(read_file(s.downloads() / "slow.bin") == *whole) << "the bytes, in order";
  } else {
    EXPECT_EQ(told[0].body, std::string("slow.bin：") + c.reason);
    EXPECT_EQ(entries(s.downloads()), std::set<std::string>{}) << "nothing of it stays";
  }

  // A dead server comes back, and with it the console.
  if (std::string(c.how) == "die=1") {
    ASSERT_TRUE(s.page_shows("visits", "2")) << app.stderr_text();
  }
  // Its name is free again, or taken by its file only. Its note comes after
  // any second one the first download would have had.
  ASSERT_TRUE(download(s, "/download/slow.bin?mib=1"));
  const std::string next = c.lands ? "slow (1).bin" : "slow.bin";
  ASSERT_TRUE(eventually([&] { return s.notified(next + " 已保存到"); })) << notifications_text(s);
  EXPECT_EQ(s.notifications->calls_with("slow").size(), 2u) << "one end each\n"
                                                            << notifications_text(s);

  // Closing the window later has nothing left to cancel: the next note, of a
  // download in the console brought back, is the only one after it.
  const auto before = s.notifications->calls().size();
  ASSERT_TRUE(close_window(s.display, s.console_window()));
  ASSERT_TRUE(eventually([&] { return visible_windows(s.display, "Tarnwick").empty(); }));
  ASSERT_TRUE(app.run_second({}));
  ASSERT_TRUE(s.page().loaded());
  ASSERT_TRUE(download(s, "/download/after.bin?mib=1"));
  ASSERT_TRUE(eventually([&] { return s.notified("after.bin 已保存到"); }))
      << notifications_text(s);
  EXPECT_EQ(s.notifications->calls().size(), before + 1) << notifications_text(s);
  EXPECT_TRUE(only_finished_files(s.downloads()))
      << ::testing::PrintToString(entries(s.downloads()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConsoleDownloadBreaksOff,
    ::testing::Values(BreakOff{"cut=once", true, "下载完成", ""},
                      BreakOff{"cut=always", false, "下载失败", "服务器发送的数据不完整"},
                      BreakOff{"die=1", false, "下载失败", "与服务器的连接中断"}),
    [](const auto& info) {
      std::string name = info.param.how;
      return name.substr(0, name.find('=')) + "_" + name.substr(name.find('=') + 1);
    });

// A "race" held half-way by the server and, while it runs, a "race.part": the
// second must not take the name the first one's partial file moves from.
TEST(ConsoleDownloadNames, TwoDownloadsRacingForOneNameBothLand) {
  ConsoleSession s;
  ASSERT_TRUE(s.ok());
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();
  const StandIn stand_in{s.data_root()};

  ASSERT_TRUE(download(s, "/download/race?mib=2&hold=race"));
  ASSERT_TRUE(stand_in.holding("race"));
  ASSERT_TRUE(eventually([&] { return fs::exists(s.downloads() / "race.part.download"); }))
      << ::testing::PrintToString(entries(s.downloads()));
  ASSERT_TRUE(download(s, "/download/second?mib=1&name=race.part"));
  ASSERT_TRUE(eventually([&] { return s.notified("race (1).part 已保存到"); }))
      << notifications_text(s);
  EXPECT_FALSE(s.notified("race 已保存到")) << "the first was still held";
  stand_in.release("race");
  ASSERT_TRUE(eventually([&] { return s.notified("race 已保存到"); })) << notifications_text(s);

  EXPECT_TRUE(eventually([&] {
    return entries(s.downloads()) == std::set<std::string>{"race", "race (1).part"};
  })) << ::testing::PrintToString(entries(s.downloads()));
  EXPECT_EQ(s.notifications->calls_with("已保存到").size(), 2u) << notifications_text(s);
  const auto first = http_get(s.server_port, "/download/race?mib=2");
  const auto second = http_get(s.server_port, "/download/second?mib=1");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(read_file(s.downloads() / "race") == *first);
  EXPECT_TRUE(read_file(s.downloads() / "race (1).part") == *second);
}

// The user's own files stand at a final, a partial and an engine name of
// the first three candidates; one more appears beside a running download.
TEST(ConsoleDownloadNames, AUsersFilesAtEveryNameTheEngineMightUseAreNeverTouched) {
  ConsoleSession s;
  ASSERT_TRUE(s.ok());
  fs::create_directories(s.downloads());
  std::map<std::string, std::string> users = {
      {"x", "the user's x"},
      {"x (1).part", "the user's partial-looking file"},
      {"x (2).part.download", "the user's engine-looking file"},
  };
  for (const auto& [name, text] : users) std::ofstream(s.downloads() / name) << text;
  auto users_files_intact = [&] {
    for (const auto& [name, text] : users) {
      if (read_file(s.downloads() / name) != text) return false;
    }
    return true;
  };
  AppRun app(s.display, s.tmp.path() / "work", s.options());
  ASSERT_TRUE(s.page_shows("visits", "1")) << app.stderr_text();

  ASSERT_TRUE(download(s, "/download/x?mib=1"));
  ASSERT_TRUE(eventually([&] { return s.notified("x (3) 已保存到"); }))
      << notifications_text(s) << ::testing::PrintToString(entries(s.downloads()));
  EXPECT_TRUE(read_file(s.downloads() / "x (3)") == http_get(s.server_port, "/download/x?mib=1"));
  EXPECT_TRUE(users_files_intact());

  // One that fails, held by the server half-way until the user has saved a
  // file at its partial name.
  const StandIn stand_in{s.data_root()};
  ASSERT_TRUE(download(s, "/download/x?mib=2&cut=always&hold=x4"));
  ASSERT_TRUE(stand_in.holding("x4"));
  ASSERT_TRUE(eventually([&] { return fs::exists(s.downloads() / "x (4).part.download"); }))
      << ::testing::PrintToString(entries(s.downloads()));
  users["x (4).part"] = "saved by the user meanwhile";
  std::ofstream(s.downloads() / "x (4).part") << users["x (4).part"];
  stand_in.release("x4");
  ASSERT_TRUE(eventually([&] { return s.notified("下载失败"); })) << notifications_text(s);
  EXPECT_TRUE(eventually([&] { return !fs::exists(s.downloads() / "x (4).part.download"); }))
      << "its own file is removed";
  EXPECT_TRUE(users_files_intact()) << ::testing::PrintToString(entries(s.downloads()));
  EXPECT_EQ(s.notifications->calls_with("x (4)").size(), 1u) << notifications_text(s);
}

}  // namespace
}  // namespace tarnwick::testing
