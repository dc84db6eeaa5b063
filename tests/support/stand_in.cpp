#include "support/stand_in.h"

#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/wait.h"

namespace tarnwick::testing {

std::vector<std::chrono::steady_clock::time_point> StandIn::marks(const std::string& name) const {
  std::vector<std::chrono::steady_clock::time_point> at;
  for (const auto& line : read_lines(state_dir / "fake-marks.log")) {
    std::istringstream in(line);
    std::string seen;
    long long ms = 0;
    // steady_clock is the monotonic clock the stand-in reads.
    if (in >> seen >> ms && seen == name) {
      at.emplace_back(std::chrono::milliseconds(ms));
    }
  }
  return at;
}

bool StandIn::holding(const std::string& name) const {
  return eventually([&] { return !marks("held:" + name).empty(); });
}

void StandIn::release(const std::string& name) const {
  std::ofstream(state_dir / ("fake-release-" + name)) << "go\n";
}

}  // namespace tarnwick::testing
