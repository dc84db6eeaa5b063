// Start-up configuration: the data root and the switches that shape supervision.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace tarnwick::platform {
class Shell;
}

namespace tarnwick::config {

struct AppConfig {
  std::filesystem::path data_root;
  bool auto_restart = true;
  bool start_hidden = false;

  // Resolves and creates the data root and reads "--hidden" from the
  // arguments. Any thread.
  static Result<AppConfig> load(const std::shared_ptr<platform::Shell>& app);
  // The same, from a data directory result and an argument list. Any thread.
  static Result<AppConfig> load_from(const Result<std::filesystem::path>& data_dir,
                                     std::span<const std::string> args);
};

// True when any argument is exactly "--hidden". Any thread.
bool has_hidden_flag(std::span<const std::string> args);

}  // namespace tarnwick::config
