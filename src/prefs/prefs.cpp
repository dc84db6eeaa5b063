#include "prefs/prefs.h"

#include <toml++/toml.h>

#include "base/result.h"
#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::prefs {
namespace {

constexpr std::string_view kHeader = "# 由 Tarnwick 桌面壳维护；手工修改后需重启应用生效。\n";

// A key that is absent is fine; one that holds anything but a boolean is not.
bool read_switch(const toml::table& table, std::string_view key, std::optional<bool>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const auto* value = node->as_boolean();
  if (value == nullptr) return false;
  out = value->get();
  return true;
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<FileShape> FileShape::parse(std::string_view text) {
  // The parser checks UTF-8 as well; checking first keeps that rule independent of it.
  if (!is_valid_utf8(text)) return fail("不是有效的 UTF-8 文本");
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return fail(std::string(error.description()));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  FileShape shape;
  if (!read_switch(table, "autostart", shape.autostart)) return fail("autostart 不是布尔值");
  if (!read_switch(table, "close_window_to_tray", shape.close_to_tray))
    return fail("close_window_to_tray 不是布尔值");
  return shape;
}

std::string Prefs::render(const Prefs& prefs) {
  std::string text(kHeader);
  text += "schema = " + std::to_string(kSchemaVersion) + "\n";
  text += "autostart = ";
  text += bool_text(prefs.autostart);
  text += "\nclose_window_to_tray = ";
  text += bool_text(prefs.close_to_tray);
  text += "\n";
  return text;
}

Prefs Prefs::load(const std::filesystem::path& data_root, const Log& log) {
  FileShape shape;
  bool write_back = false;
  if (auto text = platform::read_file(data_root / kFileName, kMaxFileSize); !text) {
    write_back = true;
  } else if (auto parsed = FileShape::parse(*text); !parsed) {
    write_back = true;
  } else {
    shape = *parsed;
    write_back = !shape.autostart || !shape.close_to_tray;
  }

  Prefs prefs{shape.autostart.value_or(true), shape.close_to_tray.value_or(true)};
  if (write_back) {
    if (auto saved = save(prefs, data_root); !saved) {
      if (log) log(failure_text("写入桌面偏好", saved.error()));
    }
  }
  return prefs;
}

Status Prefs::save(const Prefs& prefs, const std::filesystem::path& data_root) {
  platform::ReplaceOptions options;
  options.keep_temp_on_write_failure = true;
  auto replaced = platform::replace_file(data_root / kFileName, render(prefs), options);
  if (!replaced) return fail(replaced.error().text());
  return ok();
}

}  // namespace tarnwick::prefs
