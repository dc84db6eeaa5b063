// Reading files a test's subject wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The file's lines without their line feeds; none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& path);

}  // namespace tarnwick::testing
