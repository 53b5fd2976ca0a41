#pragma once

// Where this program was built, and where its installed files lie relative to it. The build
// writes the one source that defines these (cmake/Desktop.cmake), so the absolute paths reach
// one object file and no other.

#include <string_view>

namespace brindlecove::platform::linux_layer::build_layout {

// The source tree and the build tree of this build, absolute.
std::string_view source_dir();
std::string_view binary_dir();
// The installed data folder (`share`) relative to the installed program's folder (`bin`), or
// absolute when the build was told an absolute data folder.
std::string_view data_from_bin();

}  // namespace brindlecove::platform::linux_layer::build_layout
