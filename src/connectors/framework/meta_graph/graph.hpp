#pragma once

// Meta's Graph API as the Meta connectors (Facebook Pages, Instagram, the Facebook profile)
// speak it: one GET request, the reading of its answer and the classification of a failed one.
// Each connector passes its own base address (origin and version segment, a constant of the
// connector, never a setting) and its own sentences, and maps the neutral `Failure` here onto
// its own error.
//
// One request (a GET, or a POST with a JSON body): the token travels only as `Authorization:
// Bearer`, each path segment is percent-encoded whole (an id can never change the path or add a
// query), query pairs are form-encoded in order, redirects are not followed, nothing is retried,
// and a token holding CR, LF or NUL is refused before anything is sent. Then, in this order: no
// answer fails with "failed to reach {api}: {}"; an unreadable body with "failed to read {api}
// response: {}"; 401 and 403 with the connector's access-denied sentence, whatever the body; a
// status of 200 to 299 answers the body; any other status goes through `parse_graph_error`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/error.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::meta_graph {

enum class FailureKind : std::uint8_t { AuthorizationRequired, RateLimited, Network };

// How the message of a failed status that is not a token refusal or a rate limit begins,
// unless the connector says otherwise.
inline constexpr std::string_view kMetaRequestFailed = "Meta Graph API request failed";

struct Failure {
    FailureKind kind = FailureKind::Network;
    std::string message;

    bool operator==(const Failure&) const = default;
};

// The kind a provider connector gives a Graph failure (the same three names).
error::ProviderErrorKind provider_kind(FailureKind kind);

// The connector's words.
struct Wording {
    std::string_view api;            // "the Facebook Graph API"
    std::string_view access_denied;  // 401 and 403: "Facebook access was denied. Please reconnect."
    std::string_view token_rejected;  // Graph error code 190: "Your Facebook authorization …"
    // Starts the message of any other failed status (see parse_graph_error).
    std::string_view request_failed = kMetaRequestFailed;
};

// An answer that arrived: its status, its Retry-After value (when every byte of it is visible
// ASCII or a tab) and its whole body as UTF-8 text, each ill-formed byte sequence replaced by
// U+FFFD (whatever character set the answer declares).
struct Answer {
    std::uint16_t status = 0;
    std::optional<std::string> retry_after;
    std::string body;
};

// The answer of a sent request whose status and headers arrived (the client's result is not a
// "no answer" failure). A body that could not be read fails with Network "failed to read {api}
// response: {}".
std::expected<Answer, Failure> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent, std::string_view api);

// Classifies an answer whose status lies outside 200 to 299; never fails:
// - 429: RateLimited, "Rate limited by the provider. Retry after {} seconds." when Retry-After
//   holds whole seconds, else "Rate limited by the provider.", whatever the body says;
// - a body that is not a Graph error ({"error":{"message":text,"code":integer?}}, strictly:
//   one JSON value, no repeated member, exact types): Network "{request_failed} with status {}";
// - code 190: AuthorizationRequired with `token_rejected`;
// - otherwise Network "{request_failed} ({}): {}" with the Graph's message.
// `request_failed` is "Meta Graph API request failed" unless given. Statuses are written with
// their reason phrase ("400 Bad Request", "599 <unknown status code>"); the Graph's message is
// cut to the peer-text limit.
Failure parse_graph_error(std::uint16_t status, const std::optional<std::string>& retry_after,
                          std::string_view body, std::string_view token_rejected,
                          std::string_view request_failed = kMetaRequestFailed);

// A transport failure: Network "{context}: {the client's text}" (which never holds the
// request's address, and so no secret of its query).
Failure network_error(std::string_view context, const support::http::HttpError& error);

struct Request {
    std::vector<std::string> segments;  // the path after the base, one segment each, encoded
    std::string_view address_query;     // written into the address as given ("fields=id,name")
    support::http::Pairs query;         // form-encoded, in this order
    // Once set, the exchange is cut off (support::http::Request::stop); none: never.
    const std::atomic<bool>* stop = nullptr;
};

// The address of a request: base, then '/' and each encoded segment, then '?' and
// `address_query` when it is not empty. The form-encoded query is added by the client.
std::string address(std::string_view base, const Request& request);

// Sends one GET and answers the body of a 2xx answer.
std::expected<std::string, Failure> get(std::string_view base, const Request& request,
                                        std::string_view access_token,
                                        const support::http::ClientFactory& http,
                                        const Wording& wording);

// The same steps for a POST whose body is `json_body`, sent as application/json.
std::expected<std::string, Failure> post_json(std::string_view base, const Request& request,
                                              std::string_view json_body,
                                              std::string_view access_token,
                                              const support::http::ClientFactory& http,
                                              const Wording& wording);

// Network "failed to parse {api} response: {}" with the reader's description.
Failure parse_failure(std::string_view api, const support::json::Error& error);

// The same, the body read as one T: a body that is not one strictly readable T fails with
// Network "failed to parse {api} response: {}".
template <class T>
std::expected<T, Failure> get_record(std::string_view base, const Request& request,
                                     std::string_view access_token,
                                     const support::http::ClientFactory& http,
                                     const Wording& wording) {
    auto body = get(base, request, access_token, http, wording);
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto record = support::json::from_text<T>(*body);
    if (!record)
        return std::unexpected(parse_failure(wording.api, record.error()));
    return std::move(*record);
}

}  // namespace brindlecove::connectors::framework::meta_graph

namespace brindlecove::connectors::framework::meta_graph {

// ---- Meta's token exchange ----
//
// A short-lived or expiring user token traded for a long-lived one:
//   GET {base}/oauth/access_token?grant_type=fb_exchange_token&client_id=…&client_secret=…
//       &fb_exchange_token=…
// without an Authorization header. The address holds the app secret and the user token, so it
// is never logged and never enters an error text.

// The answer of the token endpoint; other members are ignored.
struct TokenResponse {
    std::string access_token;
    std::optional<std::int64_t> expires_in;  // seconds; absent or null: none

    bool operator==(const TokenResponse&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<TokenResponse>(
            "TokenResponse", field("access_token", &TokenResponse::access_token),
            field("expires_in", &TokenResponse::expires_in));
    }
};

// Without an `expires_in`, an exchanged token counts as good for this long.
inline constexpr std::int64_t kExchangedDefaultLifetimeSecs = 3540;

// When a token exchanged at `now` (whole Unix seconds, not before 1970) expires: now +
// `expires_in` - 60, or now + `default_lifetime` (3540 unless given) without one; saturating, so
// an outside value never wraps.
std::int64_t exchanged_expiry(std::optional<std::int64_t> expires_in, std::int64_t now,
                              std::int64_t default_lifetime = kExchangedDefaultLifetimeSecs);

// The connector's words for the exchange.
struct ExchangeWording {
    std::string_view reach;  // no answer: "failed to reach Meta's token endpoint"
    std::string_view read;   // body unreadable: "failed to read Meta's token response"
    std::string_view parse;  // not a TokenResponse: "failed to parse Meta's token response"
    std::string_view token_rejected;                       // Graph error code 190
    std::string_view request_failed = kMetaRequestFailed;  // see parse_graph_error
};

// Meta's own words for the exchange's failures, with the connector's code-190 sentence.
constexpr ExchangeWording exchange_wording(std::string_view token_rejected) {
    return {.reach = "failed to reach Meta's token endpoint",
            .read = "failed to read Meta's token response",
            .parse = "failed to parse Meta's token response",
            .token_rejected = token_rejected};
}

// The app's credentials and the token to trade.
struct Exchange {
    std::string_view app_id;
    std::string_view app_secret;
    std::string_view user_token;
};

// The body of a 2xx answer read as one TokenResponse: Network "{parse}: {}" with the reader's
// reason otherwise.
std::expected<TokenResponse, Failure> read_token_response(std::string_view body,
                                                          const ExchangeWording& wording);

// Sends one request to a token endpoint (no bearer token) and answers the body of a 2xx
// answer, read as `read_body` reads one. No client: Network "failed to build HTTP client: {}";
// no answer: Network "{reach}: {}"; an unreadable body: Network "{read}: {}"; a status outside
// 200 to 299 (401 and 403 included) through `parse_graph_error`. The request's address and
// body never enter a message.
std::expected<std::string, Failure> send_token_request(const support::http::Request& request,
                                                       const support::http::ClientFactory& http,
                                                       const ExchangeWording& wording);

// Sends the exchange once through `send_token_request`, then `read_token_response`.
std::expected<TokenResponse, Failure> extend_token(std::string_view base, const Exchange& exchange,
                                                   const support::http::ClientFactory& http,
                                                   const ExchangeWording& wording);

// The same steps for any request of the token endpoint: `query` (the code exchange's pairs, or
// the exchange's above) form-encoded in order. The query may hold secrets; no failure text
// carries it.
std::expected<TokenResponse, Failure> request_token(std::string_view base,
                                                    support::http::Pairs query,
                                                    const support::http::ClientFactory& http,
                                                    const ExchangeWording& wording);

}  // namespace brindlecove::connectors::framework::meta_graph
