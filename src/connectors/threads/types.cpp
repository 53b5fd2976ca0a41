/*
 * Builds the two plainest Threads errors and gives account details their JSON form.
 */
#include "connectors/threads/types.hpp"

namespace brindlecove::connectors::threads::types {

ThreadsError not_connected() {
    return {ThreadsErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

ThreadsError other(std::string message) {
    return {ThreadsErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const ThreadsAccountDetails& details) {
    // The qualified name picks the record writer in support::json; an unqualified call could find
    // this overload instead.
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::threads::types
