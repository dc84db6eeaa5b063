// The toolkit stays behind the window-shell interface: only the Qt shell and
// the process entry may include Qt headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

TEST(QtBoundary, NoQtHeaderOutsideTheQtShellAndTheEntry) {
  const std::filesystem::path src = std::filesystem::path(TARNWICK_SOURCE_DIR) / "src";
  const std::regex qt_include(
      R"(^\s*#\s*(include|import)\s*[<"](Q[A-Za-z]|Qt[A-Za-z]*/|qt[a-z]*/))");
  std::vector<std::string> offenders;
  int scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto rel = std::filesystem::relative(entry.path(), src).generic_string();
    const auto ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc" && ext != ".mm") continue;
    ++scanned;
    if (rel.starts_with("platform/qt/") || rel == "main/main.cpp") continue;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (std::regex_search(line, qt_include))
        offenders.push_back(rel + ":" + std::to_string(number) + ": " + line);
    }
  }
  ASSERT_GT(scanned, 20) << "the source tree was not found at " << src;
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

}  // namespace
