// Where a download lands: a safe file name, "name (1).ext" when it is taken,
// the move of the finished file that never replaces another, and what is left
// to remove when it does not finish. Plain POSIX, no toolkit: any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::console_rules {

// Longest name safe_download_name gives, in bytes: room is left for " (n)"
// and the ".part" of the file in progress within the 255 a name may have.
inline constexpr std::size_t kMaxDownloadName = 200;
inline constexpr std::string_view kPartialSuffix = ".part";
// The engine writes "<file>.download" and renames it to <file> at the end.
inline constexpr std::string_view kEngineSuffix = ".download";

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

// Every name a download that lands as `name` uses on the way: the name, the
// partial file the engine is told to write, and the engine's own file beside it.
std::array<std::string, 3> names_held(std::string_view name);

// Whether `dir` holds an entry at any of the names a download of `name` uses.
bool name_in_use(const std::filesystem::path& dir, const std::string& name);

// The names the running downloads hold, so that no two share one, under any
// of their names: one download's partial file is never another's final name.
// One owner at a time.
class NameBook {
 public:
  // The first of name, "name (1)" ... none of whose names is held or stands
  // in `dir`; its names are held until released.
  std::string take(const std::filesystem::path& dir, std::string_view name);
  void release(const std::filesystem::path& dir, std::string_view name);
  bool empty() const { return held_.empty(); }

 private:
  std::set<std::filesystem::path> held_;
};

// Which file a download wrote, whatever name it has by now: the engine
// renames its file at the end, and a user may put another at a name it used.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the regular file at `path` (links not followed).
std::optional<FileId> file_id(const std::filesystem::path& path);

// Removes the regular file at `path` if it is `written`; without a known
// identity, whatever regular file stands there (its name was free when the
// download took it). Whether something was removed.
bool remove_written(const std::filesystem::path& path, const std::optional<FileId>& written);

// Moves the finished `partial` into `dir` under `name`, or the first numbered
// form of it that is free at that moment; never over an existing file. The
// final path, or the reason it could not be moved (the partial file stays).
Result<std::filesystem::path> commit_download(const std::filesystem::path& partial,
                                              const std::filesystem::path& dir,
                                              const std::string& name);

// Why the engine broke a download off, from its interrupt reason number (the
// same numbers on every platform): a short Chinese phrase.
std::string download_failure_reason(int engine_reason);

}  // namespace tarnwick::console_rules
