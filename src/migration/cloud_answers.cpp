/*
 * Turns the bodies of cloud answers into the values the migration code works with: the id of a
 * created identity, an optional identity id, or a set of tokens. Each reader parses the text into
 * a typed record first and returns an error if that fails. The two id readers pass the parser's
 * error on, while pulled_token reduces it to a DownloadProblem.
 */
#include "migration/cloud_answers.hpp"

#include <utility>

#include "connectors/framework/cloud_client.hpp"
#include "support/time.hpp"

namespace brindlecove::migration::cloud_answers {

namespace {

namespace json = support::json;
namespace cloud_client = connectors::framework::cloud_client;

struct CreatedIdentity {
    std::string id;

    static constexpr auto json_fields() {
        return json::record<CreatedIdentity>("CreatedIdentity",
                                             json::field("id", &CreatedIdentity::id));
    }
};

struct SuccessBody {
    std::optional<std::string> platform_identity_id;

    static constexpr auto json_fields() {
        return json::record<SuccessBody>(
            "SuccessBody", json::field("platformIdentityId", &SuccessBody::platform_identity_id));
    }
};

// A missing time and one that does not parse both give an empty expiry, so a bad time never fails
// the whole pull. "1970-01-01T00:01:00Z" gives 60.
std::optional<std::int64_t> expiry_of(const std::optional<std::string>& iso) {
    if (!iso)
        return std::nullopt;
    auto parsed = support::time::parse_rfc3339(*iso);
    if (!parsed)
        return std::nullopt;
    return parsed->unix_seconds;
}

}  // namespace

std::expected<std::string, json::Error> created_identity_id(std::string_view body) {
    auto created = json::from_text<CreatedIdentity>(body);
    if (!created)
        return std::unexpected(std::move(created.error()));
    return std::move(created->id);
}

std::expected<std::optional<std::string>, json::Error> platform_identity_id(std::string_view body) {
    auto answer = json::from_text<SuccessBody>(body);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return std::move(answer->platform_identity_id);
}

std::expected<PulledToken, DownloadProblem> pulled_token(std::string_view body) {
    auto tokens = json::from_text<cloud_client::CloudTokens>(body);
    if (!tokens)
        return std::unexpected(DownloadProblem::Unreadable);
    // The access token is required: a body that parses but has none is NoAccessToken, not
    // Unreadable.
    const cloud_client::CloudToken* access = cloud_client::first_token(*tokens, "access");
    if (access == nullptr)
        return std::unexpected(DownloadProblem::NoAccessToken);
    PulledToken token;
    token.access_token = access->token;
    token.access_expiry = expiry_of(access->expires_at_iso);
    // The refresh token is optional; without one its two fields keep their defaults and the pull
    // still succeeds.
    if (const cloud_client::CloudToken* refresh = cloud_client::first_token(*tokens, "refresh")) {
        token.refresh_token = refresh->token;
        token.refresh_expiry = expiry_of(refresh->expires_at_iso);
    }
    return token;
}

}  // namespace brindlecove::migration::cloud_answers
