#include "config/locate.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "base/text.h"
#include "platform/paths.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kNames{"tarnwick", "tarnwick.exe"};
constexpr std::string_view kPathSummary = "PATH 各目录下的 tarnwick";
constexpr std::string_view kNotFound = "未找到 tarnwick 可执行文件。已尝试：\n  - ";
constexpr std::string_view kTriedSeparator = "\n  - ";

// Element-wise comparison already folds doubled separators; a trailing
// separator shows up as an empty last element, which must not count.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Entries separated by ":"; an empty entry stays an empty path (the working directory).
std::vector<fs::path> split_path_list(std::string_view value) {
  std::vector<fs::path> dirs;
  size_t start = 0;
  while (true) {
    const size_t colon = value.find(':', start);
    dirs.emplace_back(std::string(value.substr(start, colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

std::optional<fs::path> find_in(const fs::path& dir, std::span<const std::string_view> names,
                                std::vector<std::string>& tried, std::vector<fs::path>& seen) {
  for (const auto name : names) {
    fs::path candidate = dir / fs::path(std::string(name));
    if (std::ranges::any_of(seen, [&](const fs::path& p) { return same_path(p, candidate); })) {
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      auto resolved = fs::canonical(candidate, ec);
      return ec ? candidate : resolved;
    }
    tried.push_back(display_path(candidate));
    seen.push_back(std::move(candidate));
  }
  return std::nullopt;
}

Result<fs::path> locate_tarnwick_from(const std::optional<fs::path>& exe_dir,
                                      const std::optional<fs::path>& resource_dir,
                                      const std::optional<std::string>& path_env) {
  std::vector<fs::path> places;
  if (exe_dir) places.push_back(*exe_dir);
  if (resource_dir) places.push_back(*resource_dir);
  if (path_env) {
    auto dirs = split_path_list(*path_env);
    places.insert(places.end(), dirs.begin(), dirs.end());
  }

  std::vector<std::string> tried;
  std::vector<fs::path> seen;
  for (const auto& place : places) {
    if (auto found = find_in(place, kNames, tried, seen)) return *found;
  }

  tried.emplace_back(kPathSummary);
  std::string text(kNotFound);
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i > 0) text += kTriedSeparator;
    text += tried[i];
  }
  return fail(std::move(text));
}

Result<fs::path> locate_tarnwick(const std::optional<fs::path>& resource_dir) {
  std::optional<fs::path> exe_dir;
  if (auto exe = platform::executable_path()) {
    if (auto parent = exe->parent_path(); !parent.empty()) exe_dir = std::move(parent);
  }
  std::optional<std::string> path_env;
  if (const char* value = std::getenv("PATH")) path_env = value;
  return locate_tarnwick_from(exe_dir, resource_dir, path_env);
}

}  // namespace tarnwick::config
