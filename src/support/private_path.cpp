/*
 * Words a folder's refusal as error text, which runs over several lines when the explanation
 * carries commands to run.
 */
#include "support/private_path.hpp"

#include <fmt/format.h>

namespace brindlecove::support::private_path {

std::string refused_folder(std::string_view what, const owned_entry::Refusal& refusal) {
    return fmt::format("could not use the {} directory {}: {}", what,
                       owned_entry::shell_quoted(refusal.entry), refusal.explanation());
}

}  // namespace brindlecove::support::private_path
