// The splash window's page and the tray's words for the server's state.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.h"
#include "supervisor/process/reporter.h"

namespace tarnwick::supervisor {

// The short state word for a phase, e.g. "运行中 · 127.0.0.1:8080".
std::string state_word(Phase phase, const std::optional<std::string>& addr);

// Whether the splash offers 重试: the server failed or stopped and none of
// ours runs, so starting one may help (a console or login that failed beside
// a running server is no reason to restart it).
bool offers_retry(const ServerView& view);

// Pushes status, hint, detail, failure colour and 重试 into `window`, which
// shows the status page. Any thread (window handles are).
void apply_status_to(const ServerView& view, platform::Window& window);

}  // namespace tarnwick::supervisor
