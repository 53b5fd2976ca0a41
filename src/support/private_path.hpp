#pragma once

// The text of a refused folder of the program's (the folders, like every entry of ours, are
// judged by owned_entry). The refusal itself travels beside the text, in the caller's error
// value (platform::PathError for the data, settings and cache folders).

#include <string>
#include <string_view>

#include "support/owned_entry.hpp"

namespace brindlecove::support::private_path {

// The error text of an existing folder of the program's that `refusal` refused:
// "could not use the {what} directory '{entry}': {refusal's explanation}".
std::string refused_folder(std::string_view what, const owned_entry::Refusal& refusal);

}  // namespace brindlecove::support::private_path
