#pragma once

// The text of a refused folder of the program's (the folders, like every entry of ours, are
// judged by owned_entry), kept with its refusal so that later steps can tell it apart.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/owned_entry.hpp"

namespace brindlecove::support::private_path {

// The error text of an existing folder of the program's that `refusal` refused:
// "could not use the {what} directory '{entry}': {refusal's explanation}". The refusal is kept
// with its text, for folder_refusal.
std::string refused_folder(std::string_view what, const owned_entry::Refusal& refusal);

// The refusal whose text refused_folder made `error`; none for any other text (say, that of a
// folder that could not be resolved at all).
std::optional<owned_entry::Refusal> folder_refusal(std::string_view error);

// Whether `error` is one of refused_folder's texts.
bool is_refused_folder(std::string_view error);

}  // namespace brindlecove::support::private_path
