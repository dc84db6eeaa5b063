// Every input must give a verdict without crashing, and a returned href must
// parse back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = tarnwick::platform::parse_absolute_url(input);
  if (!first) {
    if (first.error().empty()) {
      std::fprintf(stderr, "failure without a message\n");
      std::abort();
    }
    return 0;
  }
  for (unsigned char c : *first) {
    if (c < 0x20 || c > 0x7E) {
      std::fprintf(stderr, "href has a byte outside printable ASCII: 0x%02x\n", c);
      std::abort();
    }
  }
  const auto second = tarnwick::platform::parse_absolute_url(*first);
  if (!second) {
    std::fprintf(stderr, "href %s does not parse again: %s\n", first->c_str(),
                 second.error().c_str());
    std::abort();
  }
  if (*second != *first) {
    std::fprintf(stderr, "href %s reparses as %s\n", first->c_str(), second->c_str());
    std::abort();
  }
  return 0;
}
