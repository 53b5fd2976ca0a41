#pragma once

// Finding the top-level windows of the X display by their title, and closing one as its user
// would, with the window manager's delete request.

#include <string>

namespace brindlecove::testing {

// Whether a window titled `title` was found (and asked to close).
bool close_window_titled(const std::string& title);

// How many top-level windows titled `title` the display shows now.
int count_windows_titled(const std::string& title);

}  // namespace brindlecove::testing
