// The console page's block for the window's own tools: a second page, a
// long text to search, a text field, the three script dialogs, a file
// input and a permission request.
#pragma once

#include <string>

namespace fake_tarnwick {

std::string page_tools_block();

}  // namespace fake_tarnwick
