/*
 * Renews a TikTok token set with its refresh token and turns everything else that comes back into
 * a TikTokError. refresh_access_token needs a client secret, sends one form POST and builds the
 * new set from a 2xx body that parses as TokenResponse. Other answers except 429 go to
 * refusal_error, which falls back to unknown_shape_error when the body tells it nothing.
 * ErrorCodeCodec lets the JSON layer read `error` in both of its forms.
 */
#include "connectors/tiktok/oauth.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/framework/response_shape.hpp"
#include "connectors/tiktok/endpoints.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::tiktok::oauth {

namespace provider_http = connectors::framework::provider_http;
using types::TikTokError;
using types::TikTokErrorKind;

namespace {

// The token's lifetime is cut by this much, so that it is renewed before TikTok stops taking it.
constexpr std::int64_t kExpiryMarginSecs = 60;

TikTokError network(std::string message) {
    return {TikTokErrorKind::Network, std::move(message)};
}

}  // namespace

// A string becomes the code as it stands; any other value is tried as a NestedErrorCode, whose
// read error is passed on. So "error":"invalid_grant" gives the string alternative and
// "error":{"code":"invalid_grant"} the object one.
std::expected<TikTokErrorCode, support::json::Error> ErrorCodeCodec::read(
    const support::json::Value& value) {
    if (value.is_string())
        return TikTokErrorCode(value.get_string());
    auto nested = support::json::from_value<NestedErrorCode>(value);
    if (!nested)
        return std::unexpected(std::move(nested.error()));
    return TikTokErrorCode(std::move(*nested));
}

nlohmann::ordered_json ErrorCodeCodec::write(const TikTokErrorCode& code) {
    if (const auto* text = std::get_if<std::string>(&code))
        return *text;
    return support::json::to_json(std::get<NestedErrorCode>(code));
}

TikTokError unknown_shape_error(int status, std::string_view body) {
    return network(connectors::framework::unknown_shape_message(kTokenLead, status, body));
}

TikTokError refusal_error(int status, std::string_view body) {
    auto refusal = support::json::from_text<TikTokErrorBody>(body);
    if (!refusal)
        return unknown_shape_error(status, body);
    std::optional<std::string> code;
    // The top-level fields are taken first and the nested ones below only fill what is still
    // missing, so a top-level description or log id wins over one inside `error`.
    std::optional<std::string> description = std::move(refusal->error_description);
    std::optional<std::string> log_id = std::move(refusal->log_id);
    if (refusal->error) {
        if (auto* text = std::get_if<std::string>(&*refusal->error)) {
            code = std::move(*text);
        } else {
            auto& nested = std::get<NestedErrorCode>(*refusal->error);
            code = std::move(nested.code);
            if (!description)
                description = std::move(nested.message);
            if (!log_id)
                log_id = std::move(nested.log_id);
        }
    }
    // A body that parsed but gave none of the three says no more than an unreadable one, so it
    // gets the same message.
    if (!code && !description && !log_id)
        return unknown_shape_error(status, body);
    // The code decides here, not the status. A missing `code` compares unequal, so a refusal with
    // only a description goes on to the Network message.
    if (code == "invalid_grant")
        return {TikTokErrorKind::AuthorizationRequired,
                std::string(types::messages::kTokenRejected)};
    // Only the parts that are present are listed, in this fixed order: code invalid_client and log
    // id abc give (status …, error=invalid_client, log_id=abc) after the lead.
    std::vector<std::string> parts{fmt::format("status {}", support::http::status_text(status))};
    if (code)
        parts.push_back(fmt::format("error={}", *code));
    if (description)
        parts.push_back(fmt::format("error_description={}", *description));
    if (log_id)
        parts.push_back(fmt::format("log_id={}", *log_id));
    return network(fmt::format("{} ({})", kTokenLead, fmt::join(parts, ", ")));
}

std::expected<types::TikTokTokenSet, TikTokError> refresh_access_token(
    const config::TikTokAppConfig& settings, std::string_view refresh_token, std::string_view scope,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    if (!settings.client_secret) {
        return std::unexpected(TikTokError{TikTokErrorKind::ConfigMissing,
                                           std::string(types::messages::kSecretMissing)});
    }
    auto client = http.client();
    if (!client)
        return std::unexpected(
            network(fmt::format("failed to build HTTP client: {}", client.error().message)));
    support::http::Request request;
    request.method = support::http::Method::Post;
    request.url = fmt::format("{}{}", endpoints::kApiBase, endpoints::kTokenPath);
    request.body = support::http::FormBody{{{"client_key", settings.client_key},
                                            {"client_secret", *settings.client_secret},
                                            {"grant_type", "refresh_token"},
                                            {"refresh_token", std::string(refresh_token)}}};
    auto sent = client->send(request);
    if (!sent) {
        if (sent.error().no_answer())
            return std::unexpected(network(fmt::format(
                "failed to reach the TikTok token endpoint: {}", sent.error().message)));
        return std::unexpected(network(
            fmt::format("failed to read the TikTok token response: {}", sent.error().message)));
    }
    const int status = sent->status;
    if (status >= 200 && status <= 299) {
        // A 2xx body that does not parse as a token falls through to refusal_error at the end, so
        // a refusal sent with status 200 is still recognised.
        if (auto answer = support::json::from_text<TokenResponse>(sent->body)) {
            // A clock before 1970 counts as 0. With now at 1,000,000 and expires_in 86,400 the set
            // expires at 1,086,340, after the margin of 60. open_id has no fallback: when the
            // answer leaves it out, the new set has none.
            const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
            return types::TikTokTokenSet{
                .access_token = std::move(answer->access_token),
                .refresh_token = answer->refresh_token ? std::move(answer->refresh_token)
                                                       : std::string(refresh_token),
                .expires_at = support::time::saturating_sub(
                    support::time::saturating_add(now, answer->expires_in), kExpiryMarginSecs),
                .scope = answer->scope ? std::move(*answer->scope) : std::string(scope),
                .open_id = std::move(answer->open_id)};
        }
    } else if (status == 429) {
        return std::unexpected(
            TikTokError{TikTokErrorKind::RateLimited, provider_http::rate_limited_message(*sent)});
    }
    return std::unexpected(refusal_error(status, sent->body));
}

}  // namespace brindlecove::connectors::tiktok::oauth
