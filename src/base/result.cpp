#include "base/result.h"

#include "base/text.h"

namespace tarnwick {

std::string failure_text(std::string_view action, std::string_view reason) {
  std::string text(action);
  text += "失败：";
  text += reason;
  return text;
}

std::string failure_text(std::string_view action, const std::filesystem::path& path,
                         std::string_view reason) {
  std::string text(action);
  text += ' ';
  text += display_path(path);
  text += " 失败：";
  text += reason;
  return text;
}

}  // namespace tarnwick
