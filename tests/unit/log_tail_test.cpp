/*
 * Pins down how the end of tarnwick.log becomes text to show: the last n lines are cut out first,
 * then escape sequences are removed, and of the rest the last 2000 characters stay. Small tables
 * fix these rules through a fixture that writes a log and reads its tail. The property tests then
 * compare reads in chunks of several sizes with a reference computed from the complete bytes,
 * because a chunk may end inside a character, an escape sequence or a CRLF without changing the
 * result.
 */
#include "supervisor/process/log_tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/text.h"
#include "platform/fs.h"
#include "support/files.h"
#include "support/log_tail_model.h"
#include "support/temp_dir.h"

namespace tarnwick::supervisor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(LogTailBlock, HeadingOnlyForANonEmptyTail) {
  EXPECT_EQ(log_tail_block(""), "");
  const std::string block = log_tail_block("last line");
  EXPECT_EQ(block, "\n\n—— 日志末尾 ——\nlast line");
  // Counts bytes: three line feeds, two spaces and eight characters of three bytes each make 3 + 2
  // + 24 = 29.
  EXPECT_EQ(block.size() - std::string("last line").size(), 29u);
}

// ------------------------------------------------------------------ log tail

class LogTailTest : public ::testing::Test {
 protected:
  // Binary mode keeps CR and LF as given, and truncation lets one test write several logs in turn.
  void write_log(const std::string& bytes) {
    std::ofstream(tmp_.path() / "tarnwick.log", std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string tail(std::size_t lines = 20) { return log_tail(tmp_.path(), lines); }

  TempDir tmp_;
};

// Both ends are included and the last line is terminated too, so callers drop one character to get
// what a tail looks like.
std::string numbered_lines(int from, int to, const char* end = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + end;
  return out;
}

TEST_F(LogTailTest, LineSplitting) {
  struct Case {
    const char* name;
    std::string log;
    std::size_t lines;
    std::string expected;
  };
  // A line feed ends a line and does not open a new one: "x\n\n\n" is "x" and two blank lines, so
  // its last two lines joined are a single "\n". A CR goes only as part of CRLF.
  const std::vector<Case> cases = {
      {"last line without line feed", "a\nb\nc", 2, "b\nc"},
      {"final line feed starts no line", "a\nb\nc\n", 2, "b\nc"},
      {"fewer lines than asked", "only\n", 20, "only"},
      {"CRLF", "a\r\nb\r\nc\r\n", 20, "a\nb\nc"},
      {"CR not before LF stays", "a\rb\n\r\nc\r", 20, "a\rb\n\nc\r"},
      {"blank lines count", "x\n\n\n", 2, "\n"},
      {"zero lines", "a\nb\n", 0, ""},
      {"empty file", "", 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_log(c.log);
    EXPECT_EQ(tail(c.lines), c.expected);
  }
}

TEST_F(LogTailTest, ThirtyLinesGiveElevenToThirty) {
  write_log(numbered_lines(1, 30));
  std::string expected = numbered_lines(11, 30);
  expected.pop_back();
  EXPECT_EQ(tail(), expected);
}

TEST_F(LogTailTest, ControlSequences) {
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
  };
  // After ESC and [ everything up to the next ASCII letter belongs to the sequence, line breaks
  // and Chinese characters included, so one that meets no letter swallows the rest. An ESC before
  // any other character disappears alone.
  const std::vector<Case> cases = {
      {"colours", "\x1b[31mred\x1b[0m plain\n\x1b[1;32mok\x1b[0m\n", "red plain\nok"},
      {"ESC before another character goes alone", "a\x1bXb\x1b(c\n", "aXb(c"},
      {"second ESC starts a sequence", "\x1b\x1b[1mz\n", "z"},
      {"ESC at the very end", "abc\x1b", "abc"},
      {"unterminated sequence runs to the end", "keep\x1b[12;3\n4 5 中文 6\n", "keep"},
      {"sequence runs across a line break", "a\x1b[1\n2mb\n", "ab"},
      {"non-ASCII inside a sequence", "x\x1b[中m y\n", "x y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_log(c.log);
    EXPECT_EQ(tail(), c.expected);
  }
}

TEST_F(LogTailTest, LinesAreCutBeforeSequencesAreRemoved) {
  // The sequence opened on the dropped first line must not swallow the kept ones.
  write_log("x\x1b[\n123\n4m tail\n");
  // Removing sequences first would let the one opened on line one run through "123" up to the m,
  // and only "x tail" would be left.
  EXPECT_EQ(tail(2), "123\n4m tail");
}

TEST_F(LogTailTest, CutToTheLastTwoThousandCharacters) {
  // 2500 distinct CJK characters over two lines, coloured: the cut counts
  // characters after the sequences are gone and may start inside a line.
  std::u32string chars;
  for (char32_t c = 0x4E00; c < 0x4E00 + 2500; ++c) chars.push_back(c);
  // Encodes by hand in the three-byte form, which is right for this range: U+4E00 becomes E4 B8
  // 80.
  auto utf8 = [](std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  const std::u32string_view all(chars);
  write_log("\x1b[33m" + utf8(all.substr(0, 1200)) + "\x1b[0m\n" + utf8(all.substr(1200)) + "\n");
  // The line break is one of the 2000.
  const std::string expected = utf8(all.substr(501, 699)) + "\n" + utf8(all.substr(1200));
  // The second line has 1300 characters and the line break is one more, which leaves 2000 - 1301 =
  // 699 for the first line, starting at 1200 - 699 = 501. In bytes that is 1999 characters of
  // three and one of one.
  const std::string got = tail();
  EXPECT_EQ(got.size(), 1999u * 3 + 1);
  EXPECT_EQ(got, expected);

  // Exactly 2000 characters between two sequences: counting before the sequences are removed would
  // cut some of the text.
  write_log("\x1b[31m" + utf8(all.substr(0, 2000)) + "\x1b[0m\n");
  EXPECT_EQ(tail(), utf8(all.substr(0, 2000))) << "sequences do not count";
}

// An unreadable log is no error for the caller. Its empty tail makes log_tail_block leave out the
// heading as well.
TEST_F(LogTailTest, UnreadableLogGivesNothing) {
  EXPECT_EQ(tail(), "") << "missing";
  fs::create_directory(tmp_.path() / "tarnwick.log");
  EXPECT_EQ(tail(), "") << "a directory";
}

TEST_F(LogTailTest, InvalidUtf8InTheTailShowsAsReplacement) {
  // The bytes ff and fe can't start a character and give one replacement each, while the cut-off
  // pair e4 b8 gives a single one for both.
  write_log("fine\nbad \xff\xfe bytes\ncut \xe4\xb8\n");
  EXPECT_EQ(tail(), "fine\nbad \uFFFD\uFFFD bytes\ncut \uFFFD");

  // Bytes outside the kept lines are never decoded.
  write_log("\xff\xff\n" + numbered_lines(1, 30));
  std::string expected = numbered_lines(11, 30);
  expected.pop_back();
  EXPECT_EQ(tail(), expected);
}

TEST_F(LogTailTest, ReadBoundaryInsideACharacter) {
  const std::string log = "前\n中文行一\n" + std::string(3, 'x') + "中文行二\x1b[2m暗\x1b[0m\n";
  write_log(log);
  // Chunks of 1 to 12 bytes put read boundaries inside the three-byte characters and inside the
  // colour sequences; the text must come out the same for each size.
  for (std::size_t chunk = 1; chunk <= 12; ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(log_tail(tmp_.path(), 2, chunk), "中文行一\nxxx中文行二暗");
  }
}

// ------------------------------------------------------------------ reference

// The whole-file reading of a valid UTF-8 log.
std::string reference_tail(const fs::path& file, std::size_t n) {
  const std::string bytes = testing::read_file(file);
  // The callers write valid logs, so this return does not decide any comparison.
  if (!is_valid_utf8(bytes)) return "";
  return testing::whole_file_tail(bytes, n);
}

// Random valid UTF-8 logs: words, digits, 2-, 3- and 4-byte characters,
// colour and broken sequences, CRLF, blank lines and now and then a very
// long line, with or without a final line feed.
class LogGenerator {
 public:
  // Equal seeds give equal logs with the same standard library, so the seed in a failure message
  // is enough to make that log again.
  explicit LogGenerator(std::uint32_t seed) : rng_(seed) {}

  // Adds whole lines until the target is reached, so a log may overshoot it by the length of its
  // last line. A target of 0 gives an empty log.
  std::string make(std::size_t target_bytes) {
    std::string log;
    while (log.size() < target_bytes) {
      // About one line in 31 is 3000 to 40000 bytes long, enough to span many reads at the smaller
      // chunk sizes.
      const std::size_t line_len = pick(0, 30) == 0 ? pick(3000, 40000) : pick(0, 160);
      // One line in five has no ASCII letter. A sequence opened there can't end on that line and
      // runs on into the next.
      const bool letterless = pick(0, 4) == 0;
      std::string line;
      while (line.size() < line_len) line += token(letterless);
      log += line;
      const auto end = pick(0, 9);
      log += end == 0 ? "\r\n" : end == 1 ? "\n\n" : "\n";
    }
    // Half of the logs lose their trailing line breaks, all of them and not just the last, so both
    // kinds of file end occur.
    if (pick(0, 1) == 0) {
      while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    }
    return log;
  }

 private:
  // Both bounds are included: pick(0, 9) has ten outcomes.
  std::size_t pick(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }

  std::string token(bool letterless) {
    static const std::vector<std::string> any = {
        "server",  "listening",      " ",    "é",     "中文",      "日志", "🦀", "\x1b[31m",
        "\x1b[0m", "\x1b[1;4",       "\x1b", "\x1bX", "\x1b\x1b[", "\r",   "\t",   "[",
        "m",       "127.0.0.1:8080", "ñ€"};
    static const std::vector<std::string> no_letters = {"1",    "中",   "€", " ",  "\x1b[", "2;3",
                                                        "\x1b", "🦀", "[", "\r", "é"};
    const auto& set = letterless ? no_letters : any;
    return set[pick(0, set.size() - 1)];
  }

  std::mt19937 rng_;
};

TEST(LogTailProperty, SameAsReadingTheWholeFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tarnwick.log";
  // Targets just below, at and above one chunk, and several chunks long, so that the default read
  // covers the whole file in some cases and only a part in others.
  const std::vector<std::size_t> sizes = {0,
                                          1,
                                          40,
                                          700,
                                          4000,
                                          kLogTailChunk - 100,
                                          kLogTailChunk,
                                          kLogTailChunk + 100,
                                          3 * kLogTailChunk};
  const std::vector<std::size_t> line_counts = {1, 2, 20, 57};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    LogGenerator gen(seed);
    for (std::size_t target : sizes) {
      const std::string log = gen.make(target);
      ASSERT_TRUE(is_valid_utf8(log));
      std::ofstream(file, std::ios::binary | std::ios::trunc) << log;
      for (std::size_t n : line_counts) {
        const std::string expected = reference_tail(file, n);
        std::vector<std::size_t> chunks = {97, 4096, kLogTailChunk};
        // Tiny chunks need a read for every few bytes, so they are tried on the smaller logs only.
        if (log.size() < 5000) chunks.push_back(1);
        if (log.size() < 50000) chunks.push_back(7);
        for (std::size_t chunk : chunks) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(log.size()) +
                       ", lines " + std::to_string(n) + ", chunk " + std::to_string(chunk));
          ASSERT_EQ(log_tail(tmp.path(), n, chunk), expected);
        }
        ASSERT_EQ(log_tail(tmp.path(), n), expected);
      }
    }
  }
}

// A launch's lines begin anywhere in the file: read from there, the tail is
// what the same bytes alone would give, whatever lies before them.
TEST(LogTailProperty, ARangeReadsAsIfItWereTheWholeLog) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tarnwick.log";
  std::mt19937 rng(11);
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    LogGenerator gen(seed);
    for (std::size_t target : {std::size_t{50}, std::size_t{3000}, 3 * kLogTailChunk}) {
      const std::string log = gen.make(target);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << log;
      const auto fd = platform::open_regular(file, O_RDONLY);
      ASSERT_TRUE(fd);
      for (int k = 0; k < 6; ++k) {
        // The start may fall inside a character or a sequence, and may equal the size, which makes
        // the range empty. The expected text comes from the same cut bytes, so a broken first
        // character has to come out alike on both sides.
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, log.size())(rng);
        for (std::size_t n : {std::size_t{1}, std::size_t{20}}) {
          for (std::size_t chunk : {std::size_t{7}, std::size_t{4096}, kLogTailChunk}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(log.size()) +
                         ", from " + std::to_string(from) + ", lines " + std::to_string(n) +
                         ", chunk " + std::to_string(chunk));
            ASSERT_EQ(log_tail_range(fd->get(), from, log.size(), n, chunk),
                      testing::whole_file_tail(std::string_view(log).substr(from), n));
          }
        }
      }
    }
  }
}

// A last line far longer than a read: the tail is settled from what follows
// a letter once that alone fills the limit, and only then. Around the limit,
// a sequence left open across the read boundary, or a terminating letter
// taken for text, would show.
TEST(LogTailProperty, LongLinesAroundTheCharacterLimit) {
  TempDir tmp;
  const fs::path file = tmp.path() / "tarnwick.log";
  std::string cjk_run;
  for (int i = 0; i < 2010; ++i) cjk_run += "中";
  // The first and third lead open a sequence that runs through the 20000 digits and ends at the m,
  // so none of that is text. With "x" alone there is no sequence, and both digits and m count.
  for (const std::string lead : {"x\x1b[", "x", "\x1b[1;"}) {
    // Crosses the limit of 2000. At k = 1995, lead "x" leaves room for the m and four digits,
    // while after an open sequence the tail is just x and the run, 1996 characters. From k = 2000
    // on the run fills the limit by itself.
    for (std::size_t k = 1995; k <= 2005; ++k) {
      for (const char* end : {"", "\n", "\r\n"}) {
        const std::string log =
            lead + std::string(20000, '1') + "m" + cjk_run.substr(0, 3 * k) + end;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << log;
        const std::string expected = reference_tail(file, 20);
        for (std::size_t chunk :
             {std::size_t{7}, std::size_t{97}, std::size_t{4096}, kLogTailChunk}) {
          SCOPED_TRACE("lead " + std::to_string(lead.size()) + ", k " + std::to_string(k) +
                       ", chunk " + std::to_string(chunk));
          ASSERT_EQ(log_tail(tmp.path(), 20, chunk), expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::supervisor
