// Starting the programs the tests drive, and quoting words for a shell line.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Starts `argv` (looked up on PATH) with exactly the environment `env`, its
// standard input on /dev/null and its standard output and error appended to
// `out` and `err` (both to `out` when `err` is empty). The child's pid, or -1.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& out, const std::filesystem::path& err = {});

// `word` in single quotes, as one word of a POSIX shell's command line.
std::string shell_quote(const std::string& word);

}  // namespace tarnwick::testing
