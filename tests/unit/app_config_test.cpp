#include "config/app_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tarnwick::config {
namespace {

using tarnwick::fail;

TEST(AppConfig, CreatesTheDataRootWithItsParents) {
  testing::TempDir tmp;
  auto root = tmp.path() / "a" / "b" / "dev.tarnwick.desktop";
  std::vector<std::string> args{"TarnwickApp"};
  auto config = AppConfig::load_from(root, args);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->data_root, root);
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_TRUE(config->auto_restart);
  EXPECT_FALSE(config->start_hidden);
}

TEST(AppConfig, ExistingDataRootIsLeftAsItIs) {
  testing::TempDir tmp;
  auto root = tmp.path() / "root";
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0750);
  std::ofstream(root / "keep") << "x";
  std::vector<std::string> args{"TarnwickApp"};
  ASSERT_TRUE(AppConfig::load_from(root, args));
  EXPECT_EQ(std::filesystem::status(root).permissions(), std::filesystem::perms(0750));
  EXPECT_TRUE(std::filesystem::exists(root / "keep"));
}

TEST(AppConfig, RegularFileInTheWayNamesThePath) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "home") << "not a directory";
  auto root = tmp.path() / "home" / ".local" / "share" / "dev.tarnwick.desktop";
  std::vector<std::string> args{"TarnwickApp"};
  auto config = AppConfig::load_from(root, args);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "创建 data_root 失败 " + root.string() + "：Not a directory");

  std::ofstream(tmp.path() / "file") << "x";
  config = AppConfig::load_from(tmp.path() / "file", args);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(),
            "创建 data_root 失败 " + (tmp.path() / "file").string() + "：File exists");
}

TEST(AppConfig, UnresolvableDataDirectory) {
  std::vector<std::string> args{"TarnwickApp"};
  auto config = AppConfig::load_from(fail("无法确定用户主目录"), args);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "无法解析应用数据目录：无法确定用户主目录");
}

TEST(AppConfig, HiddenFlagMustMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"TarnwickApp"}, false},
      {{"--hidden"}, true},  // the program name counts too
      {{"TarnwickApp", "--hidden"}, true},
      {{"TarnwickApp", "x", "--hidden"}, true},
      {{"TarnwickApp", "--hidden", "--hidden"}, true},
      {{"TarnwickApp", "--hidden=1"}, false},
      {{"TarnwickApp", "--hiddenx"}, false},
      {{"TarnwickApp", "--Hidden"}, false},
      {{"TarnwickApp", "-hidden"}, false},
      {{"TarnwickApp", " --hidden"}, false},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    auto config = AppConfig::load_from(tmp.path() / "root", c.args);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->start_hidden, c.hidden) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(config->auto_restart);
  }
}

}  // namespace
}  // namespace tarnwick::config
