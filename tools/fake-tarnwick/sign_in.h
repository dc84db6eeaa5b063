// Pages behind HTTP authentication, for the console's sign-in: one behind
// Basic with a configurable user and password, and one behind Digest that
// refuses every answer.
#pragma once

#include <functional>
#include <string>

namespace fake_tarnwick {

// The demo's documented pair until a script's basic-auth=USER:PASSWORD step.
inline constexpr char kDemoCredentials[] = "demo:tarnwick-demo";

// "USER:PASSWORD", the password being everything after the first colon.
void set_basic_credentials(std::string user_and_password);

// Sends the whole answer for the sign-in paths and reports true; false
// (nothing sent) for every other path. Each answer to a request that
// carried credentials is noted: "accepted USER" or "refused USER".
bool serve_sign_in(const std::string& target, const std::string& headers,
                   const std::function<bool(const std::string&)>& send,
                   const std::function<void(const std::string&)>& note);

}  // namespace fake_tarnwick
