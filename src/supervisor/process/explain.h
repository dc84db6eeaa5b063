// Plain-language explanations of why the server could not start or stopped.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "supervisor/process/supervisor.h"

namespace tarnwick::supervisor {

// The hint line for a failure kind; nothing when no failure is set.
std::optional<std::string_view> failure_hint(std::optional<Failure> failure);

// The explanation of a failed bind, from the "bind-failed" event's fields.
std::string describe_bind_failure(const std::filesystem::path& data_root,
                                  const std::map<std::string, std::string>& fields);

}  // namespace tarnwick::supervisor
