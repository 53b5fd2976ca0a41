/*
 * Builds this connector's error values, gives an error its text form and hands records to the
 * shared JSON support.
 */
#include "connectors/facebook_personal/types.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace brindlecove::connectors::facebook_personal::types {

// Quoting marks where the message begins and ends: kind Other with the message disk full gives
// Other("disk full").
std::string to_text(const FacebookPersonalError& error) {
    return fmt::format("{}({})", kind_name(error.kind), support::text::quoted(error.message));
}

FacebookPersonalError not_connected() {
    return {FacebookPersonalErrorKind::NotConnected, std::string(messages::kNotConnected)};
}

FacebookPersonalError other(std::string message) {
    return {FacebookPersonalErrorKind::Other, std::move(message)};
}

void to_json(nlohmann::ordered_json& out, const FacebookPersonalProfile& profile) {
    out = support::json::to_json(profile);
}

void to_json(nlohmann::ordered_json& out, const FacebookPersonalPostComments& conversation) {
    out = support::json::to_json(conversation);
}

}  // namespace brindlecove::connectors::facebook_personal::types
