#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "base/result.h"
#include "base/text.h"
#include "platform/os_error.h"

namespace tarnwick::platform {
namespace {

#define R "\xEF\xBF\xBD"

struct Utf8Case {
  const char* name;
  std::string input;
  std::string lossy;  // one U+FFFD per maximal subpart
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ReplacesEachMaximalSubpartOnce) {
  const auto& c = GetParam();
  EXPECT_EQ(lossy_utf8(c.input), c.lossy);
  EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy);
  // Decoding to code points replaces exactly as lossy_utf8 does.
  std::string reencoded;
  for (char32_t cp : decode_utf8(c.input)) append_utf8(reencoded, cp);
  EXPECT_EQ(reencoded, c.lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", ""}, Utf8Case{"AsciiAndChinese", "ok 开机自启动", "ok 开机自启动"},
        Utf8Case{"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Utf8Case{"Boundaries", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                 "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        // The example of the Unicode standard's recommended practice.
        Utf8Case{"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 "a" R R R "b" R "c" R R "d"},
        Utf8Case{"LoneContinuation", "a\x80z", "a" R "z"},
        Utf8Case{"OverlongTwoByte", "\xC0\xAF", R R},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", R R R},
        Utf8Case{"Surrogate", "\xED\xA0\x80", R R R},
        Utf8Case{"AboveMax", "\xF4\x90\x80\x80", R R R R}, Utf8Case{"InvalidLead", "\xF5\xFF", R R},
        Utf8Case{"TruncatedAtEnd", "x\xF0\x9F\x98", "x" R},
        Utf8Case{"TruncatedBeforeAscii",
                 "\xE4\xB8"
                 "a",
                 R "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayPath, ReplacesInvalidBytesOnly) {
  EXPECT_EQ(display_path(std::filesystem::path("/tmp/数据\xFF/desktop.toml")),
            "/tmp/数据" R "/desktop.toml");
}

// The texts are written out: glibc and macOS agree on these.
TEST(OsErrorText, KnownNumbersOursAndUnknownOnes) {
  const struct {
    int err;
    std::string_view text;
  } known[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EISDIR, "Is a directory"},
      {kErrNotRegularFile, "不是普通文件"},
  };
  for (const auto& c : known) EXPECT_EQ(OsError(c.err).text(), c.text) << c.err;

  // A number the system does not know still says which one it was.
  EXPECT_THAT(OsError(987654).text(), ::testing::HasSubstr("987654"));
}

TEST(OsErrorText, NamesTheStepAndItsPathWhenItCarriesThem) {
  EXPECT_EQ(OsError(EISDIR, "写入", "/tmp/数据\xFF/desktop.toml.tmp").text(),
            "写入 /tmp/数据" R "/desktop.toml.tmp 失败：Is a directory");
  EXPECT_EQ(OsError(EACCES, "创建信号管道").text(), "创建信号管道失败：Permission denied");
  EXPECT_EQ(OsError(ENOENT, "", "/ignored").text(), "No such file or directory");
}

TEST(UnixSeconds, CountsWholeSecondsSinceTheEpochAndNoneBeforeIt) {
  using namespace std::chrono;
  const system_clock::time_point epoch;
  const struct {
    system_clock::time_point when;
    std::int64_t seconds;
  } cases[] = {
      {epoch, 0},
      {epoch + 999ms, 0},
      {epoch + 1s, 1},
      // 2024-05-01T00:00:00.999Z: rounded down, not to the nearest.
      {epoch + 1714521600s + 999ms, 1714521600},
      // 2100-01-01T00:00:00Z, beyond 32 bits.
      {epoch + 4102444800s, 4102444800},
      // A clock set before 1970 gives no negative stamps.
      {epoch - 1ns, 0},
      {epoch - 1s, 0},
      {epoch - 24h * 365 * 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_seconds(c.when), c.seconds)
        << duration_cast<milliseconds>(c.when.time_since_epoch()).count() << " ms";
  }
}

#undef R

}  // namespace
}  // namespace tarnwick::platform
