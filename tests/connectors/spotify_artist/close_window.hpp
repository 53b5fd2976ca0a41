#pragma once

// Closing a top-level window of the X display as its user would, with the window manager's
// delete request, found by its title.

#include <string>

namespace brindlecove::testing {

// Whether a window titled `title` was found (and asked to close).
bool close_window_titled(const std::string& title);

}  // namespace brindlecove::testing
