#include "connectors/youtube/oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/youtube/endpoints.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::youtube::oauth {

namespace http = support::http;
namespace json = support::json;
using types::YoutubeError;
using types::YoutubeErrorKind;

types::YoutubeError network_error(std::string_view context, const http::HttpError& error) {
    return {YoutubeErrorKind::Network, fmt::format("{}: {}", context, error.message)};
}

std::expected<types::TokenSet, YoutubeError> refresh_access_token(
    const config::YoutubeOAuthConfig& settings, std::string_view refresh_token,
    const http::ClientFactory& factory, const support::Clock& clock) {
    http::FormBody form{{{"client_id", settings.client_id},
                         {"refresh_token", std::string(refresh_token)},
                         {"grant_type", "refresh_token"}}};
    if (settings.client_secret)
        form.fields.emplace_back("client_secret", *settings.client_secret);

    auto client = factory.client();
    if (!client) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Network,
                         fmt::format("failed to build HTTP client: {}", client.error().message)});
    }
    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(endpoints::kTokenEndpoint);
    request.body = std::move(form);
    auto response = client->send(request);
    if (!response) {
        if (response.error().no_answer())
            return std::unexpected(
                network_error("failed to reach Google's token endpoint", response.error()));
        return std::unexpected(
            network_error("failed to read Google's token response", response.error()));
    }

    const int status = response->status;
    if (status == 429) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::RateLimited,
                         connectors::framework::provider_http::rate_limited_message(*response)});
    }
    if (status < 200 || status > 299) {
        auto failure = json::from_text<TokenErrorResponse>(response->body);
        if (!failure) {
            return std::unexpected(YoutubeError{
                YoutubeErrorKind::Network, fmt::format("Google token request failed with status {}",
                                                       http::status_text(status))});
        }
        if (failure->error == "invalid_grant") {
            return std::unexpected(YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                                                std::string(types::messages::kGoogleGrantRevoked)});
        }
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network,
            fmt::format("Google token request failed ({}): {}", http::status_text(status),
                        support::text::cut_peer_text(
                            failure->error_description.value_or(failure->error)))});
    }

    auto answer = json::from_text<TokenResponse>(response->body);
    if (!answer) {
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network, fmt::format("failed to parse Google's token response: {}",
                                                   answer.error().to_string())});
    }
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    types::TokenSet tokens;
    tokens.access_token = std::move(answer->access_token);
    tokens.refresh_token =
        answer->refresh_token ? std::move(*answer->refresh_token) : std::string(refresh_token);
    tokens.expires_at =
        support::time::saturating_add(support::time::saturating_add(now, answer->expires_in), -60);
    tokens.scope =
        answer->scope ? std::move(*answer->scope) : std::string(endpoints::kDefaultScope);
    return tokens;
}

}  // namespace brindlecove::connectors::youtube::oauth
