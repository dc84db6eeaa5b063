// The two desktop switches and their file, desktop.toml in the data root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarnwick::prefs {

inline constexpr std::string_view kFileName = "desktop.toml";
inline constexpr int kSchemaVersion = 1;
// A larger file counts as unreadable; the four lines we write take ~130 bytes.
inline constexpr std::size_t kMaxFileSize = 64 * 1024;

// How the file is read: only these two top-level keys count; an absent one is on.
struct FileShape {
  std::optional<bool> autostart;
  std::optional<bool> close_to_tray;

  // Fails on a TOML syntax error, a key given twice, or a non-boolean value
  // under either key. The text is the parser's description, for diagnostics.
  static Result<FileShape> parse(std::string_view text);
};

struct Prefs {
  bool autostart = true;
  bool close_to_tray = true;

  // Where a failed write-back is reported (the desktop log, in the shell).
  using Log = std::function<void(std::string_view message)>;

  // Never fails. A missing, unreadable (not a regular file, over
  // kMaxFileSize), non-UTF-8, unparsable or incomplete file ends in defaults
  // for what is missing and is written back at once; a failed write-back is
  // only handed to `log`.
  // Any thread. REQUIRES: no other load or save on the same data root at the
  // same time (they share its temporary file).
  static Prefs load(const std::filesystem::path& data_root, const Log& log);

  // Replaces desktop.toml atomically with the four-line form. Any thread, as load.
  static Status save(const Prefs& prefs, const std::filesystem::path& data_root);

  // The exact text save writes.
  static std::string render(const Prefs& prefs);

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

}  // namespace tarnwick::prefs
