/*
 * Checks the search for the tarnwick executable, which goes through the executable's directory,
 * the resource directory and the PATH entries, trying tarnwick before tarnwick.exe in each place.
 * The tests build small trees under a temporary directory, hand the places to
 * locate_tarnwick_from, and compare either the path found or the complete error text, whose lines
 * show what was tried and in which order. The last test uses locate_tarnwick, which takes its
 * first directory and PATH from the running process, so the environment has to be changed and put
 * back.
 */
#include "config/locate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kHead = "未找到 tarnwick 可执行文件。已尝试：";
// Closes the list of tried places even when PATH is unset and no PATH directory was searched.
const std::string kSummary = "PATH 各目录下的 tarnwick";

// Builds the expected error text, without a line feed at its end: for {kSummary} alone it is the
// heading, then "\n  - " and the summary.
std::string tried_text(const std::vector<std::string>& entries) {
  std::string text = kHead;
  for (const auto& entry : entries) text += "\n  - " + entry;
  return text;
}

// Creates the parents too, and sets no execute bit, since the search accepts a file without one.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
}

// Stand-ins for the executable's directory, the resource directory and two
// PATH directories, all empty at first.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* dir : {&exe_, &res_, &p1_, &p2_}) fs::create_directories(*dir);
  }
  std::string s(const fs::path& p) const { return p.string(); }

  TempDir tmp_;
  // Hits come back with their links resolved, so the expected paths have to start from a resolved
  // root, or a temporary directory reached through a link would make them differ. The paths below
  // are initialised from this one in declaration order.
  fs::path root_ = fs::canonical(tmp_.path());
  fs::path exe_ = root_ / "App.app/Contents/MacOS";
  fs::path res_ = root_ / "App.app/Contents/Resources";
  fs::path p1_ = root_ / "usr/bin";
  fs::path p2_ = root_ / "bin";
};

// Writes the whole text out instead of using tried_text, so the layout is checked independently of
// that helper.
TEST_F(LocateTest, NothingAnywhereListsEveryCandidateInOrder) {
  auto result = locate_tarnwick_from(exe_, res_, s(p1_) + ":" + s(p2_));
  ASSERT_FALSE(result);
  const std::string expected =
      "未找到 tarnwick 可执行文件。已尝试：\n"
      "  - " +
      s(exe_) +
      "/tarnwick\n"
      "  - " +
      s(exe_) +
      "/tarnwick.exe\n"
      "  - " +
      s(res_) +
      "/tarnwick\n"
      "  - " +
      s(res_) +
      "/tarnwick.exe\n"
      "  - " +
      s(p1_) +
      "/tarnwick\n"
      "  - " +
      s(p1_) +
      "/tarnwick.exe\n"
      "  - " +
      s(p2_) +
      "/tarnwick\n"
      "  - " +
      s(p2_) +
      "/tarnwick.exe\n"
      "  - PATH 各目录下的 tarnwick";
  EXPECT_EQ(result.error(), expected);
}

// The place outranks the name: tarnwick.exe in the executable's directory beats a plain tarnwick
// among the resources. The plain name only wins within one directory.
TEST_F(LocateTest, FirstHitInSearchOrderWins) {
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"exe dir before resources", {exe_ / "tarnwick", res_ / "tarnwick"}, exe_ / "tarnwick"},
      {"resources before PATH", {res_ / "tarnwick", p1_ / "tarnwick"}, res_ / "tarnwick"},
      {"PATH in order", {p2_ / "tarnwick", p1_ / "tarnwick"}, p1_ / "tarnwick"},
      {"plain name before .exe", {exe_ / "tarnwick.exe", exe_ / "tarnwick"}, exe_ / "tarnwick"},
      {".exe when the plain name is missing",
       {exe_ / "tarnwick.exe", res_ / "tarnwick"},
       exe_ / "tarnwick.exe"},
      {"later PATH dir", {p2_ / "tarnwick.exe"}, p2_ / "tarnwick.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    // Rebase the case onto a fresh tree so cases do not see each other's files.
    const fs::path base = fs::canonical(scratch.path());
    // Swaps the root and keeps the rest: root_/usr/bin/tarnwick becomes base/usr/bin/tarnwick.
    // Only directories that hold a file of the case get created, so the search also has to pass
    // over places that do not exist.
    auto rebase = [&](const fs::path& p) { return base / fs::relative(p, root_); };
    for (const auto& f : c.files) touch(rebase(f));
    auto result =
        locate_tarnwick_from(rebase(exe_), rebase(res_), s(rebase(p1_)) + ":" + s(rebase(p2_)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, rebase(c.expected));
  }
}

// A file with mode 0400 is still a hit. That it can't be run shows only at launch, as
// Failure::NotExecutable instead of a missing executable.
TEST_F(LocateTest, ExecutableBitIsNotChecked) {
  touch(p1_ / "tarnwick");
  fs::permissions(p1_ / "tarnwick", fs::perms::owner_read);
  auto result = locate_tarnwick_from(exe_, std::nullopt, s(p1_));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, p1_ / "tarnwick");
}

TEST_F(LocateTest, SymlinkToAFileResolvesToItsTarget) {
  const fs::path target = root_ / "real" / "server-1.2";
  touch(target);
  // The file link below climbs three levels from App.app/Contents/MacOS to root_ and goes on
  // through this linked directory. Resolving only the file link would leave real-link in the
  // answer, which would then differ from the target.
  fs::create_directory_symlink(root_ / "real", root_ / "real-link");
  // A relative link through a linked directory: every link is resolved.
  fs::create_symlink("../../../real-link/server-1.2", exe_ / "tarnwick");
  auto result = locate_tarnwick_from(exe_, res_, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, target);
}

TEST_F(LocateTest, DanglingLinkAndDirectoryAreListedNotHits) {
  fs::create_symlink(root_ / "nowhere", exe_ / "tarnwick");
  fs::create_directory(exe_ / "tarnwick.exe");
  fs::create_directory(res_ / "tarnwick");

  auto missing = locate_tarnwick_from(exe_, res_, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            tried_text({s(exe_ / "tarnwick"), s(exe_ / "tarnwick.exe"), s(res_ / "tarnwick"),
                        s(res_ / "tarnwick.exe"), kSummary}));

  // The dangling link and the directories only cost a line in the list; the search goes on past
  // them to a real file in a later place.
  touch(p1_ / "tarnwick");
  auto found = locate_tarnwick_from(exe_, res_, s(p1_));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, p1_ / "tarnwick");
}

TEST_F(LocateTest, RepeatedPlacesAddNoLines) {
  // The exe dir again, p1 twice, then p1 spelled with doubled and trailing separators.
  const std::string path = s(p1_) + ":" + s(exe_) + ":" + s(p1_) + ":" + s(p1_) + "/:" + s(root_) +
                           "//usr//bin" + ":" + s(exe_) + "/";
  // With exe_ given as resource directory too, eight places are named but only two differ, so four
  // candidate lines and the summary remain.
  auto result = locate_tarnwick_from(exe_, exe_, path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), tried_text({s(exe_ / "tarnwick"), s(exe_ / "tarnwick.exe"),
                                        s(p1_ / "tarnwick"), s(p1_ / "tarnwick.exe"), kSummary}));
}

TEST(FindIn, SeenComparesByComponents) {
  const std::array<std::string_view, 1> names{"tarnwick"};
  std::vector<std::string> tried;
  // std::filesystem counts a trailing separator as an extra empty component, so this path is not
  // equal to the candidate under plain comparison, yet it has to count as the same place.
  std::vector<fs::path> seen{"/nonexistent-dir/sub/tarnwick/"};
  EXPECT_FALSE(find_in("/nonexistent-dir//sub", names, tried, seen));
  EXPECT_TRUE(tried.empty()) << "a trailing separator in a seen path makes no difference";
  // Differs only in the case of one letter, which makes it a new path: it is looked up, listed in
  // tried, and brings seen to two entries.
  EXPECT_FALSE(find_in("/nonexistent-dir/Sub", names, tried, seen));
  EXPECT_EQ(tried, std::vector<std::string>{"/nonexistent-dir/Sub/tarnwick"});
  EXPECT_EQ(seen.size(), 2u);
}

// The working directory belongs to the whole process. Restoring it in a destructor also covers an
// assertion that leaves the test early, and happens before the fixture removes the directory that
// was entered.
class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(LocateTest, EmptyPathEntryMeansTheWorkingDirectory) {
  CwdGuard cwd(p2_);
  const std::vector<std::string> bare = {"tarnwick", "tarnwick.exe"};
  const std::vector<std::string> in_p1 = {s(p1_ / "tarnwick"), s(p1_ / "tarnwick.exe")};
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A PATH that is set but empty counts as one empty entry, unlike an unset one. "::" holds three
  // empty entries, and as repeats they still give only one pair of bare names. The position of the
  // empty entry decides where that pair stands.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", concat(bare, {kSummary})},
      {"::", concat(bare, {kSummary})},
      {":" + s(p1_), concat(concat(bare, in_p1), {kSummary})},
      {s(p1_) + ":", concat(concat(in_p1, bare), {kSummary})},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE("PATH=" + path);
    auto result = locate_tarnwick_from(std::nullopt, std::nullopt, path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), tried_text(expected));
  }

  touch(p2_ / "tarnwick.exe");
  auto found = locate_tarnwick_from(std::nullopt, std::nullopt, s(p1_) + "::" + s(p1_));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, p2_ / "tarnwick.exe") << "relative candidates resolve against the cwd";
}

TEST_F(LocateTest, OnlyTheExeDirWhenPathUnsetAndNoResources) {
  auto result = locate_tarnwick_from(exe_, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), tried_text({s(exe_ / "tarnwick"), s(exe_ / "tarnwick.exe"), kSummary}));

  // With no place at all the error still has its heading and the summary line.
  auto nothing = locate_tarnwick_from(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), tried_text({kSummary}));
}

// The optional keeps an unset PATH apart from an empty one; putting back "" for an unset variable
// would add the working directory to later searches. The value is copied because setenv may
// invalidate the pointer that getenv returned.
class PathEnvGuard {
 public:
  PathEnvGuard() {
    if (const char* value = std::getenv("PATH")) saved_ = value;
  }
  ~PathEnvGuard() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocateTest, PublicFormSearchesTheRunningExecutablesDirAndPath) {
  const fs::path bin_dir = fs::read_symlink("/proc/self/exe").parent_path();
  if (fs::exists(bin_dir / "tarnwick") || fs::exists(bin_dir / "tarnwick.exe")) {
    GTEST_SKIP() << "a server sits next to the test binary in " << bin_dir;
  }
  PathEnvGuard guard;
  ::setenv("PATH", s(p1_).c_str(), 1);
  auto missing = locate_tarnwick(res_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), tried_text({s(bin_dir / "tarnwick"), s(bin_dir / "tarnwick.exe"),
                                         s(res_ / "tarnwick"), s(res_ / "tarnwick.exe"),
                                         s(p1_ / "tarnwick"), s(p1_ / "tarnwick.exe"), kSummary}));

  touch(p1_ / "tarnwick");
  // The file system changed and PATH did not, so the second call has to look afresh instead of
  // repeating the earlier miss.
  auto found = locate_tarnwick(std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, p1_ / "tarnwick");
}

}  // namespace
}  // namespace tarnwick::config
