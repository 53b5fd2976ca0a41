/*
 * Sends one token request and sorts the result into a parsed token response or a failure with a
 * kind and a message. The checks run from the outside in: client, transport, status, then body,
 * and the first that fails decides the answer. Nothing is retried here; the kind tells the caller
 * whether the cause was the rate limit, a refused grant or anything else, which counts as Network.
 */
#include "connectors/framework/token_endpoint.hpp"

#include <utility>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::token_endpoint {

namespace http = support::http;
namespace json = support::json;

namespace {

std::unexpected<Failure> fail(FailureKind kind, std::string message) {
    return std::unexpected(Failure{kind, std::move(message)});
}

}  // namespace

std::expected<TokenResponse, Failure> exchange(const http::ClientFactory& factory,
                                               const http::Request& request,
                                               const Wording& wording) {
    auto client = factory.client();
    if (!client) {
        return fail(FailureKind::Network,
                    fmt::format("failed to build HTTP client: {}", client.error().message));
    }
    auto response = client->send(request);
    if (!response) {
        // Both branches give the same kind; only the message tells an endpoint that never answered
        // from an answer that could not be read.
        if (response.error().no_answer()) {
            return fail(FailureKind::Network,
                        fmt::format("failed to reach {}'s token endpoint: {}", wording.provider,
                                    response.error().message));
        }
        return fail(FailureKind::Network, fmt::format("failed to read {}'s token response: {}",
                                                      wording.provider, response.error().message));
    }

    const int status = response->status;
    // Tested before the range check below, which would also catch 429 and lose the RateLimited
    // kind.
    if (status == 429)
        return fail(FailureKind::RateLimited, provider_http::rate_limited_message(*response));
    if (status < 200 || status > 299) {
        // The error body is optional detail: a 503 with an HTML page does not parse, so the
        // message carries the status alone.
        auto refused = json::from_text<TokenErrorResponse>(response->body);
        if (!refused) {
            return fail(FailureKind::Network,
                        fmt::format("{} token request failed with status {}", wording.provider,
                                    http::status_text(status)));
        }
        // Only this code asks for a new authorization; any other, such as "invalid_client", stays
        // Network and shows its description, or the code itself without one.
        if (refused->error == "invalid_grant")
            return fail(FailureKind::AuthorizationRequired, std::string(wording.revoked));
        return fail(
            FailureKind::Network,
            fmt::format(
                "{} token request failed ({}): {}", wording.provider, http::status_text(status),
                support::text::cut_peer_text(refused->error_description.value_or(refused->error))));
    }

    // A 2xx status alone is not success: a body that does not parse is a Network failure too.
    auto answer = json::from_text<TokenResponse>(response->body);
    if (!answer) {
        return fail(FailureKind::Network,
                    fmt::format("failed to parse {}'s token response: {}", wording.provider,
                                answer.error().to_string()));
    }
    return std::move(*answer);
}

}  // namespace brindlecove::connectors::framework::token_endpoint
