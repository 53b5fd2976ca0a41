#include "connectors/youtube/cloud_sync.hpp"

#include <fmt/format.h>

#include "connectors/youtube/store.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::youtube::cloud_sync {

namespace http = support::http;
namespace json = support::json;

namespace {

constexpr std::string_view kAppVersion = BRINDLECOVE_VERSION;
constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the instants RFC 3339 can write.
constexpr std::int64_t kFirstWritable = -62'167'219'200;
constexpr std::int64_t kLastWritable = 253'402'300'799;

struct ErrorDetail {
    std::string message;
    static constexpr auto json_fields() {
        return json::record<ErrorDetail>("ErrorDetail",
                                         json::field("message", &ErrorDetail::message));
    }
};

struct ErrorBody {
    ErrorDetail error;
    static constexpr auto json_fields() {
        return json::record<ErrorBody>("ErrorBody", json::field("error", &ErrorBody::error));
    }
};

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

CloudSyncError rejected(const http::Response& response) {
    if (auto body = json::from_text<ErrorBody>(response.body))
        return {CloudSyncErrorKind::Rejected, support::text::cut_peer_text(body->error.message)};
    return {CloudSyncErrorKind::Rejected,
            fmt::format("Cloud API returned HTTP {}", http::status_text(response.status))};
}

// The answer of one cloud request: the whole response, or the failure already as the error
// (no answer: Network; a status outside 2xx: Rejected). `body_needed` tells whether a 2xx
// answer whose body could not be read fails (Network) or counts.
std::expected<http::Response, CloudSyncError> exchange(http::Request request,
                                                       std::string_view session_token,
                                                       bool body_needed,
                                                       const http::ClientFactory& factory) {
    request.bearer = std::string(session_token);
    request.headers.emplace_back("X-BCV-App-Version", std::string(kAppVersion));
    request.timeout = kRequestTimeout;
    auto client = factory.client();
    if (!client)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Network, client.error().message});
    auto sent = client->send(request);
    if (!sent && (sent.error().no_answer() || !sent.error().head))
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Network, sent.error().message});
    const http::Response& response = sent ? *sent : *sent.error().head;
    if (response.status < 200 || response.status > 299)
        return std::unexpected(rejected(response));
    if (!sent && body_needed)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Network, sent.error().message});
    return response;
}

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
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const CloudSyncError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    if (error.kind != CloudSyncErrorKind::NoStoredToken)
        out["message"] = error.message;
}

CloudSyncError internal_task_error(std::string_view failure) {
    return {CloudSyncErrorKind::Other, fmt::format("internal task error: {}", failure)};
}

std::string token_body(TokenKind kind, std::string_view token,
                       std::optional<std::int64_t> expires_at) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (expires_at && *expires_at >= kFirstWritable && *expires_at <= kLastWritable)
        body["expiresAtIso"] = support::time::format_rfc3339(*expires_at);
    else
        body["expiresAtIso"] = nullptr;
    body["token"] = std::string(token);
    body["tokenKind"] = kind == TokenKind::Access ? "access" : "refresh";
    return json::dump(body);
}

std::expected<void, CloudSyncError> upsert_token_blocking(std::string_view base_url,
                                                          std::string_view session_token,
                                                          std::string_view platform_identity_id,
                                                          TokenKind kind, std::string_view token,
                                                          std::optional<std::int64_t> expires_at,
                                                          const http::ClientFactory& factory) {
    http::Request request;
    request.method = http::Method::Put;
    request.url = fmt::format("{}/api/v1/platform-identities/{}/tokens", base_url,
                              support::url::encode_path_segment(platform_identity_id));
    request.body = http::JsonBody{token_body(kind, token, expires_at)};
    auto answer = exchange(std::move(request), session_token, false, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return {};
}

std::expected<ReconnectSyncOutcome, CloudSyncError> upload_and_verify_blocking(
    std::string_view base_url, std::string_view session_token, std::string_view workspace_id,
    std::string_view platform_identity_id, const http::ClientFactory& factory) {
    auto stored = store::load_tokens();
    if (!stored)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::Other, stored.error().message});
    if (!*stored)
        return std::unexpected(CloudSyncError{CloudSyncErrorKind::NoStoredToken, {}});
    const types::TokenSet& tokens = **stored;

    if (auto sent =
            upsert_token_blocking(base_url, session_token, platform_identity_id, TokenKind::Access,
                                  tokens.access_token, tokens.expires_at, factory);
        !sent)
        return std::unexpected(std::move(sent.error()));
    if (tokens.refresh_token) {
        if (auto sent = upsert_token_blocking(base_url, session_token, platform_identity_id,
                                              TokenKind::Refresh, *tokens.refresh_token,
                                              std::nullopt, factory);
            !sent)
            return std::unexpected(std::move(sent.error()));
    }

    http::Request check;
    check.url = fmt::format("{}/api/v1/workspaces/{}/platform-identities/{}/live-check", base_url,
                            support::url::encode_path_segment(workspace_id),
                            support::url::encode_path_segment(platform_identity_id));
    auto answer = exchange(std::move(check), session_token, true, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto body = json::from_text<LiveCheckBody>(answer->body);
    if (!body)
        return std::unexpected(
            CloudSyncError{CloudSyncErrorKind::Network, body.error().to_string()});
    std::optional<std::string> detail;
    if (body->detail)
        detail = support::text::cut_peer_text(*body->detail);
    return ReconnectSyncOutcome{health_of(body->connection_health), std::move(detail)};
}

}  // namespace brindlecove::connectors::youtube::cloud_sync
