// Where a download lands: a safe file name, "name (1).ext" when it is taken,
// and the move of the finished file that never replaces another. Plain POSIX,
// no toolkit: any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::console_rules {

// Longest name safe_download_name gives, in bytes: room is left for " (n)"
// and the ".part" of the file in progress within the 255 a name may have.
inline constexpr std::size_t kMaxDownloadName = 200;
inline constexpr std::string_view kPartialSuffix = ".part";

// The server's suggested name made safe for the downloads folder: its last
// path component only, valid UTF-8, no control or direction-changing
// characters, no leading dot or blank, at most kMaxDownloadName bytes with the
// extension kept; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// "report.csv" with n = 2 gives "report (2).csv"; n = 0 gives the name as it is.
std::string numbered_name(std::string_view name, int n);

// The first of name, "name (1)", "name (2)" ... for which `taken` is false.
std::string first_free_name(std::string_view name,
                            const std::function<bool(const std::string&)>& taken);

// Whether `dir` holds an entry of that name, or the partial file of one.
bool name_in_use(const std::filesystem::path& dir, const std::string& name);

// Moves the finished `partial` into `dir` under `name`, or the first numbered
// form of it that is free at that moment; never over an existing file. The
// final path, or the reason it could not be moved (the partial file stays).
Result<std::filesystem::path> commit_download(const std::filesystem::path& partial,
                                              const std::filesystem::path& dir,
                                              const std::string& name);

}  // namespace tarnwick::console_rules
