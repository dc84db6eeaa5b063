#include "support/wait.h"

#include <cstdlib>
#include <thread>

namespace tarnwick::testing {

std::chrono::milliseconds patience() {
  double scale = 1;
  if (const char* given = std::getenv("TARNWICK_TEST_WAIT_SCALE")) {
    char* end = nullptr;
    const double value = std::strtod(given, &end);
    if (end != given && *end == '\0' && value > 0) scale = value;
  }
  return std::chrono::milliseconds(static_cast<long long>(60'000 * scale));
}

void wait_past(std::chrono::steady_clock::time_point moment) {
  std::this_thread::sleep_until(moment);
}

}  // namespace tarnwick::testing
