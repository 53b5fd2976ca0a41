/*
 * Words the note that read_conversation attaches when photo reads failed; the count is the list's
 * size, so failures "a" and "b" give 2 and "(a; b)".
 */
#include "connectors/framework/meta_graph/content.hpp"

#include <fmt/format.h>

namespace brindlecove::connectors::framework::meta_graph {

std::string limitation_sentence(const std::vector<std::string>& failures) {
    return fmt::format(
        "Could not read comments on {} of this post's attached photo(s) ({}). Showing the "
        "comments that were available.",
        failures.size(), fmt::join(failures, "; "));
}

}  // namespace brindlecove::connectors::framework::meta_graph
