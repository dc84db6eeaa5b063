// Every input must give a verdict without crashing, and a returned href must
// parse back to itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fault.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = tarnwick::url::parse_absolute_url(input);
  if (!first) {
    if (first.error().empty()) fault("failure without a message");
    return 0;
  }
  for (unsigned char c : *first) {
    if (c < 0x20 || c > 0x7E) fault("href has a byte outside printable ASCII: 0x%02x", c);
  }
  const auto second = tarnwick::url::parse_absolute_url(*first);
  if (!second) fault("href %s does not parse again: %s", first->c_str(), second.error().c_str());
  if (*second != *first) fault("href %s reparses as %s", first->c_str(), second->c_str());
  return 0;
}
