#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "desktop/log.h"
#include "unit/desktop_fixtures.h"

namespace tarnwick::desktop {
namespace {

using namespace tarnwick::testing::files;

// "[N] " at the start of a line, N within [lo, hi]; returns the rest.
std::string strip_stamp(const std::string& line, std::int64_t lo, std::int64_t hi) {
  const auto close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos) {
    ADD_FAILURE() << "no time stamp in: " << line;
    return line;
  }
  const auto stamp = std::stoll(line.substr(1, close - 1));
  EXPECT_GE(stamp, lo);
  EXPECT_LE(stamp, hi);
  return line.substr(close + 2);
}

TEST(DesktopLog, CreatesThenAppendsAndEchoesToStderr) {
  TempDir root;
  const auto file = root.path() / "desktop.log";
  const mode_t old_umask = ::umask(0);

  const auto before = wall_seconds();
  ::testing::internal::CaptureStderr();
  log(root.path(), "写入桌面偏好失败：第一条");
  log(root.path(), "第二条\n续行 \"原样\" \\ 不转义");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto after = wall_seconds();
  ::umask(old_umask);

  EXPECT_EQ(err, "写入桌面偏好失败：第一条\n第二条\n续行 \"原样\" \\ 不转义\n");

  const auto text = read_file(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(strip_stamp(lines[0], before, after), "写入桌面偏好失败：第一条");
  EXPECT_EQ(strip_stamp(lines[1], before, after), "第二条");
  // Only the first physical line of a message carries the time.
  EXPECT_EQ(lines[2], "续行 \"原样\" \\ 不转义");

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(DesktopLog, KeepsWhatWasThere) {
  TempDir root;
  spit(root.path() / "desktop.log", "[1] 旧的一行\n");
  ::testing::internal::CaptureStderr();
  log(root.path(), "新的一行");
  ::testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(root.path() / "desktop.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[1] 旧的一行");
  EXPECT_EQ(strip_stamp(lines[1], 0, wall_seconds()), "新的一行");
}

// However the file cannot be written, the caller sees nothing and stderr still
// gets the message.
struct Unwritable {
  const char* name;
  std::function<std::optional<Mount>(const fs::path& root, std::string& why, bool& skip)> prepare;
};

class DesktopLogUnwritable : public ::testing::TestWithParam<Unwritable> {};

TEST_P(DesktopLogUnwritable, LosesTheFileLineOnly) {
  TempDir dir;
  const auto root = dir.path() / "data";
  fs::create_directory(root);
  std::string why;
  bool skip = false;
  auto mount = GetParam().prepare(root, why, skip);
  if (skip) GTEST_SKIP() << why;

  ::testing::internal::CaptureStderr();
  log(root, "无法写入桌面偏好：磁盘只读");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "无法写入桌面偏好：磁盘只读\n");
  EXPECT_FALSE(fs::is_regular_file(root / "desktop.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, DesktopLogUnwritable,
    ::testing::Values(
        Unwritable{"MissingRoot",
                   [](const fs::path& root, std::string&, bool&) -> std::optional<Mount> {
                     fs::remove(root);
                     return std::nullopt;
                   }},
        Unwritable{"LogIsADirectory",
                   [](const fs::path& root, std::string&, bool&) -> std::optional<Mount> {
                     fs::create_directory(root / "desktop.log");
                     return std::nullopt;
                   }},
        Unwritable{"ReadOnlyMount",
                   [](const fs::path& root, std::string& why, bool& skip) {
                     auto mount = Mount::read_only(root, why);
                     skip = !mount;
                     return mount;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::desktop
