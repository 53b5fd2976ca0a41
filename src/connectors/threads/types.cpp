#include "connectors/threads/types.hpp"

namespace brindlecove::connectors::threads::types {

std::string_view kind_name(ThreadsErrorKind kind) {
    switch (kind) {
        case ThreadsErrorKind::NotConnected:
            return "NotConnected";
        case ThreadsErrorKind::AuthorizationRequired:
            return "AuthorizationRequired";
        case ThreadsErrorKind::ConfigMissing:
            return "ConfigMissing";
        case ThreadsErrorKind::Cancelled:
            return "Cancelled";
        case ThreadsErrorKind::Network:
            return "Network";
        case ThreadsErrorKind::RateLimited:
            return "RateLimited";
        case ThreadsErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const ThreadsError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

ThreadsError not_connected() {
    return {ThreadsErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

ThreadsError other(std::string message) {
    return {ThreadsErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const ThreadsAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::threads::types
