#include "supervisor/process/server_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick::supervisor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

class ServerLogTest : public ::testing::Test {
 protected:
  fs::path log() const { return tmp_.path() / "tarnwick.log"; }
  fs::path copy() const { return tmp_.path() / "tarnwick.1.log"; }
  void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static void append(ServerLog& log, std::vector<std::string_view> pieces) { log.append(pieces); }

  TempDir tmp_;
};

TEST_F(ServerLogTest, TheOlderCopyIsNamedToBeFoundBesideTheLog) {
  EXPECT_EQ(ServerLog::older_copy_of("/data/tarnwick.log"), fs::path("/data/tarnwick.1.log"));
}

// Lines of every length up to a third of the limit, in pieces cut anywhere:
// after every append both files are within the limit, and together they are
// the newest bytes of the stream, the log starting at a line, the copy ending
// one, and nothing lost that would have fitted.
TEST_F(ServerLogTest, RotatesAtLineEndsAndKeepsTheNewestLinesWithinTheCap) {
  constexpr std::uint64_t kLimit = 120;
  constexpr std::size_t kLongestLine = 40;
  ServerLog server_log(log(), kLimit);
  ASSERT_TRUE(server_log.begin_launch());
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::string stream;
  for (int batch = 0; batch < 300; ++batch) {
    std::string bytes;
    for (std::size_t lines = pick(1, 6); lines > 0; --lines) {
      bytes += std::string(pick(0, kLongestLine - 1), static_cast<char>('a' + batch % 26)) + "\n";
    }
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min(bytes.size() - at, pick(1, 25));
      pieces.push_back(std::string_view(bytes).substr(at, n));
      at += n;
    }
    append(server_log, pieces);
    stream += bytes;

    SCOPED_TRACE("batch " + std::to_string(batch));
    const std::string current = read_file(log());
    const std::string older = fs::exists(copy()) ? read_file(copy()) : "";
    ASSERT_LE(current.size(), kLimit);
    ASSERT_LE(older.size(), kLimit);
    const std::string kept = older + current;
    ASSERT_TRUE(stream.ends_with(kept));
    if (!older.empty()) {
      ASSERT_TRUE(older.ends_with('\n'));
      ASSERT_GT(older.size() + kLongestLine, kLimit) << "the copy was cut before it was full";
    }
    const std::size_t start = stream.size() - current.size();
    ASSERT_TRUE(start == 0 || stream[start - 1] == '\n') << "the log begins inside a line";
  }
}

TEST_F(ServerLogTest, ALineLongerThanAWholeFileIsCutWhereTheFileIsFull) {
  ServerLog server_log(log(), 10);
  ASSERT_TRUE(server_log.begin_launch());
  append(server_log, {"0123456789abc", "defghij\nok\n"});
  EXPECT_EQ(read_file(copy()), "abcdefghij");
  EXPECT_EQ(read_file(log()), "\nok\n");
}

// What a shell without the cap left behind is brought within it at the next
// launch: an oversized log becomes the copy, cut to its newest whole lines,
// and an oversized copy is cut the same way.
TEST_F(ServerLogTest, ALaunchBringsWhatWasLeftBehindWithinTheCap) {
  std::string big;
  for (int i = 0; i < 1000; ++i) big += "line " + std::to_string(i) + "\n";
  put(log(), big);
  ServerLog server_log(log(), 100);
  ASSERT_TRUE(server_log.begin_launch());
  const std::string older = read_file(copy());
  EXPECT_LE(older.size(), 100u);
  EXPECT_TRUE(older.starts_with("line ")) << older;
  EXPECT_TRUE(big.ends_with("\n" + older));
  EXPECT_EQ(read_file(log()), "");

  put(log(), "short\n");
  put(copy(), big);
  ASSERT_TRUE(server_log.begin_launch());
  EXPECT_LE(fs::file_size(copy()), 100u);
  EXPECT_TRUE(big.ends_with("\n" + read_file(copy())));
  EXPECT_EQ(read_file(log()), "short\n") << "a log within its limit goes on";
}

TEST_F(ServerLogTest, TheTailOfALaunchHoldsOnlyItsOwnLines) {
  put(log(), "old 1\nold 2\n");
  ServerLog server_log(log(), 40);
  ASSERT_TRUE(server_log.begin_launch());
  EXPECT_EQ(server_log.launch_tail(20), "") << "the launch added nothing";
  append(server_log, {"new 1\nnew 2\n"});
  EXPECT_EQ(server_log.launch_tail(20), "new 1\nnew 2");
  EXPECT_EQ(server_log.launch_tail(1), "new 2");

  // Past a rotation only the fresh file is read.
  append(server_log, {"new 3 is a longer line\n", "new 4\n"});
  ASSERT_TRUE(fs::exists(copy()));
  EXPECT_EQ(server_log.launch_tail(20), "new 3 is a longer line\nnew 4");

  // The next launch starts from nothing again.
  ASSERT_TRUE(server_log.begin_launch());
  EXPECT_EQ(server_log.launch_tail(20), "");
  append(server_log, {"\x1b[31mnext\x1b[0m\n"});
  EXPECT_EQ(server_log.launch_tail(20), "next") << "cleaned as any tail";
}

TEST_F(ServerLogTest, WhereNoCopyCanBeMadeTheLogStartsOverWithinItsLimit) {
  fs::create_directory(copy());
  ServerLog server_log(log(), 30);
  ASSERT_TRUE(server_log.begin_launch());
  for (int i = 0; i < 20; ++i) append(server_log, {"line " + std::to_string(i) + "\n"});
  EXPECT_LE(fs::file_size(log()), 30u);
  EXPECT_TRUE(read_file(log()).ends_with("line 19\n"));
  EXPECT_TRUE(fs::is_directory(copy()));
}

TEST_F(ServerLogTest, AFifoWhereTheLogBelongsIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
  ServerLog server_log(log());
  const auto began = server_log.begin_launch();
  ASSERT_FALSE(began);
  EXPECT_EQ(began.error(), "不是普通文件");
  append(server_log, {"dropped\n"});
  EXPECT_EQ(server_log.launch_tail(20), "");
}

}  // namespace
}  // namespace tarnwick::supervisor
