/*
 * Builds a fixed not-connected error and one carrying the caller's message, and passes account
 * details on to the shared JSON support.
 */
#include "connectors/tiktok/types.hpp"

namespace brindlecove::connectors::tiktok::types {

TikTokError not_connected() {
    return {TikTokErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

TikTokError other(std::string message) {
    return {TikTokErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const TikTokAccountDetails& details) {
    out = support::json::to_json(details);
}

}  // namespace brindlecove::connectors::tiktok::types
