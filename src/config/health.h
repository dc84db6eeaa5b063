// The health probe: does the server answer its health endpoint with a 2xx?
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::config {

// Limit of each network step of the probe: connect, write, read.
inline constexpr std::chrono::milliseconds kHealthStepLimit{600};

// `addr` is a socket address as the server announced it: "a.b.c.d:port" or
// "[v6]:port". Host names are refused, nothing is resolved. Every failure is
// false. Stateless; safe on any thread; blocks for at most three step limits.
bool health_ok(std::string_view addr);

// The request the probe sends to `addr`, or nothing when `addr` is refused.
// Its Host line holds the address in its normal text form, IPv6 as the URL
// Standard serializes it. Pure.
std::optional<std::string> health_request(std::string_view addr);

// The verdict on the bytes of the probe's first read of the reply: healthy
// when they begin with an HTTP/1.x status line of class 2xx. Pure.
bool health_reply_ok(std::string_view first_read);

}  // namespace tarnwick::config
