#include "platform/paths.h"

#include <gtest/gtest.h>

#include "unit/desktop_fixtures.h"

namespace tarnwick::platform {
namespace {

using testing::files::ScopedEnv;

TEST(AppDataDir, XdgDataHomeOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {nullptr, "/home/someone/.local/share/dev.example"},
      {"", "/home/someone/.local/share/dev.example"},
      {"relative/data", "/home/someone/.local/share/dev.example"},
      {"/srv/data", "/srv/data/dev.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    auto dir = app_data_dir("dev.example");
    ASSERT_TRUE(dir) << dir.error();
#ifdef __APPLE__
    EXPECT_EQ(*dir, "/home/someone/Library/Application Support/dev.example");
#else
    EXPECT_EQ(*dir, c.expected);
#endif
  }
}

}  // namespace
}  // namespace tarnwick::platform
