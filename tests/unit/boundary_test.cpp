// The architecture holds: the toolkit stays behind the window-shell interface
// (only the Qt shell and the process entry include Qt headers), the
// supervisor's process part knows no window, and the README shows the module
// links the build really has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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
    if (rel.starts_with("qt_shell/") || rel == "main/main.cpp") continue;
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

// What every page gets sits below the console's own features: the console
// fills the hooks page/ offers, never the other way round.
TEST(QtBoundary, ThePagesPartIncludesNothingOfTheConsolesPart) {
  const std::filesystem::path page =
      std::filesystem::path(TARNWICK_SOURCE_DIR) / "src" / "qt_shell" / "page";
  const std::regex console_include(R"(^\s*#\s*include\s*"qt_shell/console/)");
  std::vector<std::string> offenders;
  int scanned = 0;
  for (const auto& entry : std::filesystem::directory_iterator(page)) {
    if (!entry.is_regular_file()) continue;
    ++scanned;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, console_include))
        offenders.push_back(entry.path().filename().string() + ": " + line);
    }
  }
  ASSERT_GT(scanned, 5) << "no page part at " << page;
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The project headers a source includes by name ("module/header.h"), as
// paths under src/.
std::vector<std::string> project_includes(const std::filesystem::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, include)) out.push_back(m[1]);
  }
  return out;
}

// Every source of the process part, with each project header it reaches
// through others, keeps to itself: the window-shell interface and the window
// part are out of its reach.
TEST(SupervisorBoundary, TheProcessPartReachesNoWindowCode) {
  const std::filesystem::path src = std::filesystem::path(TARNWICK_SOURCE_DIR) / "src";
  const std::filesystem::path process = src / "supervisor" / "process";
  ASSERT_TRUE(std::filesystem::is_directory(process)) << process;
  std::vector<std::string> offenders;
  int scanned = 0;
  for (const auto& entry : std::filesystem::directory_iterator(process)) {
    const auto rel = std::filesystem::relative(entry.path(), src).generic_string();
    ++scanned;
    // Depth first over the headers it reaches, each once, with the way there.
    std::map<std::string, std::string> via{{rel, rel}};
    std::vector<std::string> todo{rel};
    while (!todo.empty()) {
      const std::string at = todo.back();
      todo.pop_back();
      for (const auto& header : project_includes(src / at)) {
        if (!std::filesystem::exists(src / header) || via.contains(header)) continue;
        via[header] = via[at] + " -> " + header;
        if (header == "platform/shell.h" || header.starts_with("supervisor/windows/")) {
          offenders.push_back(via[header]);
          continue;
        }
        todo.push_back(header);
      }
    }
  }
  ASSERT_GT(scanned, 10) << "the process part was not found at " << process;
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

TEST(ModuleGraph, ReadmeShowsTheLinksOfTheBuild) {
  const std::string graph =
      read_all(std::filesystem::path(TARNWICK_BINARY_DIR) / "module-graph.txt");
  ASSERT_NE(graph.find("platform:"), std::string::npos) << graph;
  if (graph.find("TarnwickApp:") == std::string::npos) {
    GTEST_SKIP() << "built without the Qt shell, so the graph lacks it";
  }
  const std::string readme = read_all(std::filesystem::path(TARNWICK_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- module-graph -->\n```text\n";
  const auto at = readme.find(marker);
  ASSERT_NE(at, std::string::npos) << "README has no module graph block";
  const auto begin = at + marker.size();
  const auto end = readme.find("```", begin);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(begin, end - begin), graph)
      << "update the README's module graph from build/module-graph.txt";
}

}  // namespace
