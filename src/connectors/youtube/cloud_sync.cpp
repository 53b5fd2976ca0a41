/*
 * Copies the token set from the local store to the cloud and reports whether the cloud finds the
 * identity usable. The upload reads the store once, sends the access token, then the refresh token
 * if there is one, and asks for the live check last. Each step returns early on failure, and
 * client failures are folded into CloudSyncError. The serialisers at the top give the outcome and
 * the error the shape the page receives.
 */
#include "connectors/youtube/cloud_sync.hpp"

#include <fmt/format.h>

#include "connectors/youtube/store.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::youtube::cloud_sync {

namespace http = support::http;
namespace json = support::json;

namespace {

using framework::cloud_client::CloudClient;
using framework::cloud_client::Failure;

// The fields read from the live-check answer. The health stays plain text here, so a word this
// build does not know still parses and is sorted out later by health_of.
struct LiveCheckBody {
    std::string connection_health;
    std::optional<std::string> detail;
    static constexpr auto json_fields() {
        using json::field;
        return json::record<LiveCheckBody>(
            "LiveCheckBody", field("connectionHealth", &LiveCheckBody::connection_health),
            field("detail", &LiveCheckBody::detail));
    }
};

// A failed cloud request as this module's error: a status outside 2xx is Rejected with the
// refused-request message, anything else Network with the client's text.
CloudSyncError sync_error(Failure failure) {
    // The locked flag keeps its default of false, since a failed request says nothing about the
    // keyring.
    return {failure.kind == Failure::Kind::Refused ? CloudSyncErrorKind::Rejected
                                                   : CloudSyncErrorKind::Network,
            std::move(failure.message)};
}

// Copies both views into strings the client owns. A client that cannot be made counts as a Network
// error, just like a request that got no usable answer.
std::expected<CloudClient, CloudSyncError> cloud_for(std::string_view base_url,
                                                     std::string_view session_token,
                                                     const http::ClientFactory& factory) {
    auto cloud = CloudClient::make(factory, std::string(base_url), std::string(session_token));
    if (!cloud)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Network, cloud.error().message});
    return std::move(*cloud);
}

// The match is exact and case-sensitive: "healthy" gives Healthy, while "Healthy" or an empty text
// gives Unknown. An unexpected word is therefore an outcome, not an error.
CloudHealthOutcome health_of(std::string_view text) {
    if (text == "healthy")
        return CloudHealthOutcome::Healthy;
    if (text == "reconnect_required")
        return CloudHealthOutcome::ReconnectRequired;
    return CloudHealthOutcome::Unknown;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ReconnectSyncOutcome& outcome) {
    out = json::to_json(outcome);
}

std::string_view kind_name(CloudSyncErrorKind kind) {
    switch (kind) {
        case CloudSyncErrorKind::NoStoredToken:
            return "NoStoredToken";
        case CloudSyncErrorKind::Network:
            return "Network";
        case CloudSyncErrorKind::Rejected:
            return "Rejected";
        case CloudSyncErrorKind::Other:
            return "Other";
    }
    // Reached only by a value outside the enumerators. Because the switch has no default label, a
    // compiler can warn when a new kind is not handled.
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const CloudSyncError& error) {
    // Starting from a fresh object drops whatever the output held before. ordered_json keeps
    // insertion order, so the statements below fix the key order: kind, message, locked.
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    if (error.kind != CloudSyncErrorKind::NoStoredToken)
        out["message"] = error.message;
    if (error.locked)
        out["locked"] = true;
}

CloudSyncError internal_task_error(std::string_view failure) {
    return {CloudSyncErrorKind::Other, fmt::format("internal task error: {}", failure)};
}

std::expected<void, CloudSyncError> upsert_token_blocking(std::string_view base_url,
                                                          std::string_view session_token,
                                                          std::string_view platform_identity_id,
                                                          TokenKind kind, std::string_view token,
                                                          std::optional<std::int64_t> expires_at,
                                                          const http::ClientFactory& factory) {
    // Each call builds its own client, so a full upload with a refresh token makes three: one for
    // each token and one for the live check.
    auto cloud = cloud_for(base_url, session_token, factory);
    if (!cloud)
        return std::unexpected(std::move(cloud.error()));
    if (auto put = cloud->put_token(platform_identity_id, kind, token, expires_at); !put)
        return std::unexpected(sync_error(std::move(put.error())));
    return {};
}

std::expected<ReconnectSyncOutcome, CloudSyncError> upload_and_verify_blocking(
    std::string_view base_url, std::string_view session_token, std::string_view workspace_id,
    std::string_view platform_identity_id, const http::ClientFactory& factory) {
    auto stored = store::load_tokens();
    if (!stored) {
        // Carries the locked flag over from the store, so that a locked keyring can be told apart
        // from other store failures under the same Other kind.
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Other, stored.error().message,
                                              stored.error().locked});
    }
    // The outer result says whether the store could be read, the inner optional whether it holds a
    // set. An empty store ends here, before any request is made.
    if (!*stored)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::NoStoredToken, {}});
    // Refers into `stored`, which must stay alive and unmoved until both uploads are done.
    const types::TokenSet& tokens = **stored;

    if (auto sent =
            upsert_token_blocking(base_url, session_token, platform_identity_id, TokenKind::Access,
                                  tokens.access_token, tokens.expires_at, factory);
        !sent)
        return std::unexpected(std::move(sent.error()));
    // If this second upload fails, the access token has already been sent and nothing here takes
    // it back; a repeated call sends both again.
    if (tokens.refresh_token) {
        // Sent without an expiry, because the stored expires_at goes with the access token.
        if (auto sent = upsert_token_blocking(base_url, session_token, platform_identity_id,
                                              TokenKind::Refresh, *tokens.refresh_token,
                                              std::nullopt, factory);
            !sent)
            return std::unexpected(std::move(sent.error()));
    }

    // The check comes after the uploads so that it is asked once the cloud has been handed the new
    // tokens.
    auto cloud = cloud_for(base_url, session_token, factory);
    if (!cloud)
        return std::unexpected(std::move(cloud.error()));
    auto answer = cloud->call(
        http::Method::Get, fmt::format("{}/api/v1/workspaces/{}/platform-identities/{}/live-check",
                                       base_url, support::url::encode_path_segment(workspace_id),
                                       support::url::encode_path_segment(platform_identity_id)));
    if (!answer)
        return std::unexpected(sync_error(std::move(answer.error())));
    // A body that does not parse is a Network error even though the tokens were accepted by then,
    // so an error from this function does not mean that nothing was uploaded.
    auto body = json::from_text<LiveCheckBody>(answer->body);
    if (!body)
        return std::unexpected(
            CloudSyncError{CloudSyncErrorKind::Network, body.error().to_string()});
    // A missing detail stays missing instead of becoming an empty text; one that is present passes
    // through cut_peer_text before it is returned.
    std::optional<std::string> detail;
    if (body->detail)
        detail = support::text::cut_peer_text(*body->detail);
    return ReconnectSyncOutcome{health_of(body->connection_health), std::move(detail)};
}

}  // namespace brindlecove::connectors::youtube::cloud_sync
