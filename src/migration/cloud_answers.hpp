#pragma once

// Readers of the cloud's answers to the migration's own requests: the created platform
// identity, the credential upload's answer and one identity's token download. Keys other than
// the record's own are ignored; a missing required key, a value of the wrong type or text after
// the JSON value makes the answer unreadable.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "migration/credential_bridge.hpp"
#include "support/json.hpp"

namespace brindlecove::migration::cloud_answers {

// {"id":"…"} of the identity creation.
std::expected<std::string, support::json::Error> created_identity_id(std::string_view body);

// {"platformIdentityId":"…"} of the credential upload; a missing or null id is none.
std::expected<std::optional<std::string>, support::json::Error> platform_identity_id(
    std::string_view body);

enum class DownloadProblem : std::uint8_t { Unreadable, NoAccessToken };

// {"tokens":[{"tokenKind","token","expiresAtIso"}…]}: the first non-empty token of kind
// "access" and of kind "refresh", each with its expiry when that is RFC 3339 text.
std::expected<PulledToken, DownloadProblem> pulled_token(std::string_view body);

}  // namespace brindlecove::migration::cloud_answers
