#include "prefs/prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "desktop/log.h"
#include "unit/desktop_fixtures.h"

namespace tarnwick::prefs {
namespace {

using namespace tarnwick::testing::files;

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no desktop.toml
  bool leftover_temp;               // a desktop.toml.tmp from an earlier failed write
  bool autostart;
  bool close;
  bool rewritten;  // load wrote the four-line form back; otherwise the bytes are untouched
};

class PrefsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PrefsLoad, EndsInTheRightSwitchesAndFile) {
  const auto& c = GetParam();
  TempDir root;
  const auto file = root.path() / "desktop.toml";
  const auto temp = root.path() / "desktop.toml.tmp";
  if (c.file) spit(file, *c.file);
  const std::string leftover = "schema = 1\nautostart = fa";
  if (c.leftover_temp) spit(temp, leftover);

  const Prefs loaded = Prefs::load(root.path(), tarnwick::desktop::logger(root.path()));
  EXPECT_EQ(loaded.autostart, c.autostart);
  EXPECT_EQ(loaded.close_to_tray, c.close);

  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file), c.rewritten ? four_lines(c.autostart, c.close) : *c.file);
  if (c.leftover_temp && !c.rewritten) {
    EXPECT_EQ(read_file(temp), leftover) << "reading must not touch the temporary file";
  } else {
    EXPECT_FALSE(fs::exists(temp)) << "a write-back replaces any leftover temporary";
  }
  EXPECT_FALSE(fs::exists(root.path() / "desktop.log")) << "nothing failed, nothing to log";

  // The next save always writes the exact form, whatever was there.
  ASSERT_TRUE(Prefs::save(loaded, root.path()));
  EXPECT_EQ(read_file(file), four_lines(c.autostart, c.close));
  EXPECT_FALSE(fs::exists(temp));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrefsLoad,
    ::testing::Values(
        LoadCase{"Missing", std::nullopt, false, true, true, true},
        LoadCase{"Empty", "", false, true, true, true},
        LoadCase{"OnlyAutostartFalse", "autostart = false\n", false, false, true, true},
        LoadCase{"OnlyCloseFalse", "close_window_to_tray = false\n", false, true, false, true},
        LoadCase{"BothKeysAsWritten", four_lines(false, true), false, false, true, false},
        LoadCase{"StringWhereBooleanBelongs",
                 "autostart = \"false\"\nclose_window_to_tray = false\n", false, true, true, true},
        LoadCase{"NumberWhereBooleanBelongs", "autostart = 1\nclose_window_to_tray = false\n",
                 false, true, true, true},
        LoadCase{"TableWhereBooleanBelongs",
                 "close_window_to_tray = false\n[autostart]\nenabled = false\n", false, true, true,
                 true},
        LoadCase{"DuplicateKey",
                 "autostart = false\nautostart = false\nclose_window_to_tray = false\n", false,
                 true, true, true},
        LoadCase{"DuplicateKeyQuoted",
                 "autostart = false\n\"autostart\" = false\nclose_window_to_tray = false\n", false,
                 true, true, true},
        LoadCase{"SyntaxError", "autostart = false\nclose_window_to_tray = fals\n", false, true,
                 true, true},
        LoadCase{"InvalidUtf8InComment",
                 "# \xFF\xFE\nautostart = false\nclose_window_to_tray = false\n", false, true, true,
                 true},
        LoadCase{"InvalidUtf8InValue",
                 "autostart = false\nclose_window_to_tray = false\nname = \"\xC0\xAF\"\n", false,
                 true, true, true},
        LoadCase{"ExtraKeysAndComments",
                 "# mine\nschema = \"whatever\"\ntheme = [1, 2]\nautostart = false\n"
                 "close_window_to_tray = false # trailing\n[window]\nwidth = 3\n",
                 false, false, false, false},
        LoadCase{"OtherSchema", "schema = 7\nautostart = true\nclose_window_to_tray = false\n",
                 false, true, false, false},
        LoadCase{"LeftoverTemp", "autostart = false\nclose_window_to_tray = false\n", true, false,
                 false, false},
        LoadCase{"LeftoverTempAndMissingKey", "close_window_to_tray = false\n", true, true, false,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrefsLoadWriteBack, FailureIsLoggedAndStartUpGoesOn) {
  TempDir root;
  const std::string before = "autostart = false\n";
  spit(root.path() / "desktop.toml", before);
  fs::create_directory(root.path() / "desktop.toml.tmp");

  ::testing::internal::CaptureStderr();
  const Prefs loaded = Prefs::load(root.path(), tarnwick::desktop::logger(root.path()));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(loaded, (Prefs{false, true}));
  EXPECT_EQ(read_file(root.path() / "desktop.toml"), before);
  const std::string line = "写入桌面偏好失败：写入 " + (root.path() / "desktop.toml.tmp").string() +
                           " 失败：" + std::strerror(EISDIR);
  EXPECT_EQ(err, line + "\n");
  const auto logged = split_lines(read_file(root.path() / "desktop.log"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("] " + line), std::string::npos) << logged[0];
}

TEST(PrefsLoadWriteBack, ReadOnlyDataRoot) {
  TempDir dir;
  const auto root = dir.path() / "data";
  fs::create_directory(root);
  const std::string before = "close_window_to_tray = false\n";
  spit(root / "desktop.toml", before);
  std::string why;
  auto mount = Mount::read_only(root, why);
  if (!mount) GTEST_SKIP() << why;

  ::testing::internal::CaptureStderr();
  const Prefs loaded = Prefs::load(root, tarnwick::desktop::logger(root));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(loaded, (Prefs{true, false}));
  EXPECT_EQ(read_file(root / "desktop.toml"), before);
  EXPECT_EQ(err, "写入桌面偏好失败：写入 " + (root / "desktop.toml.tmp").string() + " 失败：" +
                     std::strerror(EROFS) + "\n");
  EXPECT_FALSE(fs::exists(root / "desktop.log"));
}

TEST(PrefsSave, FailedWriteNamesTheTempAndKeepsTheOldFile) {
  TempDir root;
  spit(root.path() / "desktop.toml", four_lines(true, true));
  fs::create_directory(root.path() / "desktop.toml.tmp");

  auto saved = Prefs::save(Prefs{false, false}, root.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "写入 " + (root.path() / "desktop.toml.tmp").string() + " 失败：" +
                               std::strerror(EISDIR));
  EXPECT_EQ(read_file(root.path() / "desktop.toml"), four_lines(true, true));
  EXPECT_TRUE(fs::is_directory(root.path() / "desktop.toml.tmp"));
}

// A write that fails half way (disk full) keeps the partial temporary, as the
// next save overwrites it, and never touches the file in place.
TEST(PrefsSave, DiskFullKeepsTheOldFileWhole) {
  TempDir dir;
  const auto root = dir.path() / "data";
  fs::create_directory(root);
  std::string why;
  auto mount = Mount::small_tmpfs(root, 64 * 1024, why);
  if (!mount) GTEST_SKIP() << why;
  spit(root / "desktop.toml", four_lines(true, false));
  ASSERT_TRUE(fill_up(root));

  auto saved = Prefs::save(Prefs{false, true}, root);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "写入 " + (root / "desktop.toml.tmp").string() + " 失败：" + std::strerror(ENOSPC));
  EXPECT_EQ(read_file(root / "desktop.toml"), four_lines(true, false));
  EXPECT_TRUE(fs::is_regular_file(root / "desktop.toml.tmp"))
      << "a failed write keeps its temporary";

  fs::remove(root / "filler");
  ASSERT_TRUE(Prefs::save(Prefs{false, true}, root));
  EXPECT_EQ(read_file(root / "desktop.toml"), four_lines(false, true));
  EXPECT_FALSE(fs::exists(root / "desktop.toml.tmp"));
}

TEST(PrefsSave, FailedRenameNamesTheFinalPathAndDropsTheTemp) {
  TempDir root;
  fs::create_directories(root.path() / "desktop.toml" / "inside");

  auto saved = Prefs::save(Prefs{}, root.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "提交 " + (root.path() / "desktop.toml").string() + " 失败：" + std::strerror(EISDIR));
  EXPECT_FALSE(fs::exists(root.path() / "desktop.toml.tmp"));
  EXPECT_TRUE(fs::is_directory(root.path() / "desktop.toml" / "inside"));
}

TEST(PrefsSave, FailedRenameKeepsTheOldFileWhole) {
  TempDir root;
  const auto file = root.path() / "desktop.toml";
  spit(file, four_lines(false, false));
  std::string why;
  auto pinned = Immutable::make(file, why);
  if (!pinned) GTEST_SKIP() << why;

  auto saved = Prefs::save(Prefs{true, true}, root.path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "提交 " + file.string() + " 失败：" + std::strerror(EPERM));
  EXPECT_EQ(read_file(file), four_lines(false, false));
  EXPECT_FALSE(fs::exists(root.path() / "desktop.toml.tmp"));
}

TEST(PrefsSave, DisplaysAPathThatIsNotUtf8) {
  TempDir dir;
  const auto root = dir.path() / "数据\xFF";
  fs::create_directory(root);
  fs::create_directory(root / "desktop.toml.tmp");
  auto saved = Prefs::save(Prefs{}, root);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "写入 " + dir.path().string() +
                               "/数据\xEF\xBF\xBD/desktop.toml.tmp 失败：" + std::strerror(EISDIR));
}

}  // namespace
}  // namespace tarnwick::prefs
