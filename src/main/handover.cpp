#include "main/handover.h"

#include "config/app_config.h"

namespace tarnwick::app {

std::vector<std::string> reduced_launch_args(const std::vector<std::string>& args) {
  if (config::has_hidden_flag(args)) return {"--hidden"};
  return {};
}

}  // namespace tarnwick::app
