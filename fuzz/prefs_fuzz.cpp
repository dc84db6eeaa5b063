// desktop.toml as anyone may have left it: reading it never throws or
// crashes, and loading it ends in what the file says where it says it,
// defaults elsewhere, and a file that then reads back as exactly that.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/log.h"
#include "fault.h"
#include "platform/fs.h"
#include "prefs/prefs.h"
#include "support/temp_dir.h"

namespace {

namespace prefs = tarnwick::prefs;
namespace desktop = tarnwick::desktop;

std::optional<tarnwick::testing::TempDir> dir;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Exceptions from the TOML parser must not leave parse; the fuzzer reports one that does.
  const auto shape = prefs::FileShape::parse(text);
  if (!shape && shape.error().empty()) fault("a parse failure without a description");

  if (!dir) dir.emplace();
  const auto file = dir->path() / prefs::kFileName;
  if (!tarnwick::platform::replace_file(file, text)) fault("cannot write desktop.toml");
  const prefs::Prefs loaded = prefs::Prefs::load(dir->path(), desktop::logger(dir->path()));

  prefs::Prefs want;
  if (shape) {
    want.autostart = shape->autostart.value_or(true);
    want.close_to_tray = shape->close_to_tray.value_or(true);
  }
  if (!(loaded == want)) fault("load disagrees with parse");

  const auto after = tarnwick::platform::read_file(file);
  if (!after) fault("no desktop.toml after load");
  const bool complete = shape && shape->autostart && shape->close_to_tray;
  if (complete) {
    if (*after != text) fault("a complete, valid file was rewritten");
  } else if (*after != prefs::Prefs::render(want)) {
    fault("an incomplete or invalid file was not repaired");
  }
  const auto reread = prefs::FileShape::parse(*after);
  if (!reread || reread->autostart != want.autostart ||
      reread->close_to_tray != want.close_to_tray) {
    fault("the file left behind does not read back as the loaded switches");
  }
  return 0;
}
