// The small fixed window that shows the embedded status page.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace tarnwick::supervisor {

// Main thread only. Builds a fixed 520 × 380 window labelled `label` that shows
// the status page, centred; `on_page_load` runs at every page-load notification,
// `on_page_action` when the page's button asks (none: the page's buttons do
// nothing). `counts_for_exit` as in platform::WindowSpec.
Result<platform::WindowPtr> build_status_window(const platform::App& app, std::string_view label,
                                                platform::PageLoadHook on_page_load,
                                                platform::PageActionHook on_page_action = nullptr,
                                                bool counts_for_exit = true);

}  // namespace tarnwick::supervisor
