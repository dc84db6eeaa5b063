#include "support/wait.h"

#include <cstdlib>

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

}  // namespace tarnwick::testing
