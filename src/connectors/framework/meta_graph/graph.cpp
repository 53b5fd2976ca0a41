/*
 * Sends single requests to Meta's Graph API and to its token endpoint, and turns each outcome into
 * either a body text or a `Failure`. `get` and `post_json` share `send`, which builds the address,
 * sends the request and sorts the answer by status. The token calls run from `extend_token`
 * through `request_token` to `send_token_request`, which sends no bearer token, and end in
 * `read_token_response`. Both paths leave failed statuses to `parse_graph_error`, though `send`
 * first takes out 401 and 403. No state is kept between calls: wording, client factory and
 * credentials come in as arguments.
 */
#include "connectors/framework/meta_graph/graph.hpp"

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::framework::meta_graph {

namespace http = support::http;

namespace {

// The error body Meta's servers send with a failure status.
struct GraphErrorDetail {
    std::string message;
    // Optional, so an error without a code still reads as a Graph error and keeps its message.
    std::optional<std::int64_t> code;

    static constexpr auto json_fields() {
        using support::json::field;
        // The quoted names are the keys looked up in the JSON; renaming a member must leave them
        // unchanged.
        return support::json::record<GraphErrorDetail>("GraphErrorDetail",
                                                       field("message", &GraphErrorDetail::message),
                                                       field("code", &GraphErrorDetail::code));
    }
};

struct GraphErrorBody {
    GraphErrorDetail error;

    static constexpr auto json_fields() {
        return support::json::record<GraphErrorBody>(
            "GraphErrorBody", support::json::field("error", &GraphErrorBody::error));
    }
};

// Looked at only after the status has been ruled out as 429 and the body has been read as a Graph
// error.
constexpr std::int64_t kTokenRejectedCode = 190;

Failure network(std::string message) {
    return {FailureKind::Network, std::move(message)};
}

bool holds_line_break_or_nul(std::string_view token) {
    // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it and a NUL in the token would pass.
    return token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

error::ProviderErrorKind provider_kind(FailureKind kind) {
    // Without a `default`, compilers can warn when a new `FailureKind` is left out here. Network
    // shares the final return, which also gives a value outside the enum a defined result.
    switch (kind) {
        case FailureKind::AuthorizationRequired:
            return error::ProviderErrorKind::AuthorizationRequired;
        case FailureKind::RateLimited:
            return error::ProviderErrorKind::RateLimited;
        case FailureKind::Network:
            break;
    }
    return error::ProviderErrorKind::Network;
}

namespace {

// The status, the Retry-After value and the body as UTF-8 text, each ill-formed sequence
// replaced by U+FFFD: one bad byte in a caption or an error message costs that character, not
// the answer. A declared character set plays no part.
Answer answer_of(const http::Response& response) {
    Answer answer;
    answer.status = static_cast<std::uint16_t>(response.status);
    if (auto retry_after = response.retry_after_text())
        answer.retry_after.emplace(*retry_after);
    answer.body = support::text::from_utf8_lossy(response.body);
    return answer;
}

}  // namespace

std::expected<Answer, Failure> read_body(std::expected<http::Response, http::HttpError>&& sent,
                                         std::string_view api) {
    // `send` has already taken out the "no answer" failures, so an error arriving here concerns
    // the body. Called without that check, this would word a failed connection as a failed read.
    if (!sent) {
        return std::unexpected(
            network(fmt::format("failed to read {} response: {}", api, sent.error().message)));
    }
    return answer_of(*sent);
}

Failure parse_graph_error(std::uint16_t status, const std::optional<std::string>& retry_after,
                          std::string_view body, std::string_view token_rejected,
                          std::string_view request_failed) {
    // Comes before the body is read, so a 429 whose body carries code 190 is still a rate limit
    // and does not ask the user to reconnect.
    if (status == 429) {
        return {FailureKind::RateLimited,
                provider_http::rate_limited_message(
                    retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt)};
    }
    auto graph_error = support::json::from_text<GraphErrorBody>(body);
    // Covers bodies such as an HTML page from a proxy: a 502 then gives "Meta Graph API request
    // failed with status 502 Bad Gateway" under the default wording.
    if (!graph_error) {
        return network(fmt::format("{} with status {}", request_failed, http::status_text(status)));
    }
    // An absent code compares unequal to 190 and falls through to the general message. With status
    // 400, code 190 gives AuthorizationRequired, while code 100 gives Network with "(400 Bad
    // Request)" and the Graph's own message.
    if (graph_error->error.code == kTokenRejectedCode)
        return {FailureKind::AuthorizationRequired, std::string(token_rejected)};
    return network(fmt::format("{} ({}): {}", request_failed, http::status_text(status),
                               support::text::cut_peer_text(graph_error->error.message)));
}

Failure network_error(std::string_view context, const http::HttpError& error) {
    return network(fmt::format("{}: {}", context, error.message));
}

Failure parse_failure(std::string_view api, const support::json::Error& error) {
    return network(fmt::format("failed to parse {} response: {}", api, error.to_string()));
}

// Base "B", segments "12" and "a/b" and `address_query` "fields=id" give "B/12/a%2Fb?fields=id".
// The base should not end in '/', since one is put before each segment. `address_query` is not
// encoded here, so the caller must pass it ready for use.
std::string address(std::string_view base, const Request& request) {
    std::string out(base);
    for (const auto& segment : request.segments) {
        out += '/';
        out += support::url::encode_path_segment(segment);
    }
    if (!request.address_query.empty()) {
        out += '?';
        out += request.address_query;
    }
    return out;
}

namespace {

// One request of the shared steps: GET, or POST with a JSON body.
std::expected<std::string, Failure> send(std::string_view base, const Request& request,
                                         std::optional<std::string_view> json_body,
                                         std::string_view access_token,
                                         const http::ClientFactory& factory,
                                         const Wording& wording) {
    // Shared by the three failures that happen before any answer: a refused token, no client, and
    // no answer.
    const std::string reach = fmt::format("failed to reach {}", wording.api);
    // The token becomes part of a header line, which a line break would end early. Checking before
    // the client is made means nothing is sent.
    if (holds_line_break_or_nul(access_token)) {
        return std::unexpected(
            network(fmt::format("{}: the access token holds a line break or NUL", reach)));
    }
    auto client = factory.client();
    if (!client)
        return std::unexpected(network_error(reach, client.error()));
    http::Request out;
    out.url = address(base, request);
    out.query = request.query;
    out.bearer = std::string(access_token);
    // Only the pointer is passed on, so the flag must outlive this call.
    out.stop = request.stop;
    // With no body the method stays at the default of `http::Request`, which `get` relies on.
    if (json_body) {
        out.method = http::Method::Post;
        out.body = http::JsonBody{std::string(*json_body)};
    }
    auto sent = client->send(out);
    // Must be asked before `read_body`, which words every error it receives as a failed read.
    if (!sent && sent.error().no_answer())
        return std::unexpected(network_error(reach, sent.error()));
    auto answer = read_body(std::move(sent), wording.api);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Stands before `parse_graph_error`, so a 401 carrying code 190 gets the `access_denied`
    // sentence and not `token_rejected`.
    if (provider_http::is_access_denied(answer->status))
        return std::unexpected(
            Failure{FailureKind::AuthorizationRequired, std::string(wording.access_denied)});
    // A 2xx answer succeeds whatever its body holds, so a 204 can return an empty string. Checking
    // the content is left to the caller, as `get_record` does.
    if (answer->status >= 200 && answer->status <= 299)
        return std::move(answer->body);
    return std::unexpected(parse_graph_error(answer->status, answer->retry_after, answer->body,
                                             wording.token_rejected, wording.request_failed));
}

}  // namespace

std::expected<std::string, Failure> get(std::string_view base, const Request& request,
                                        std::string_view access_token,
                                        const http::ClientFactory& factory,
                                        const Wording& wording) {
    return send(base, request, std::nullopt, access_token, factory, wording);
}

std::expected<std::string, Failure> post_json(std::string_view base, const Request& request,
                                              std::string_view json_body,
                                              std::string_view access_token,
                                              const http::ClientFactory& factory,
                                              const Wording& wording) {
    // `json_body` arrives in `send` as a filled optional even when the text is empty, so the
    // request is still a POST.
    return send(base, request, json_body, access_token, factory, wording);
}

}  // namespace brindlecove::connectors::framework::meta_graph

namespace brindlecove::connectors::framework::meta_graph {

// With `now` 1000000, an `expires_in` of 3600 gives 1003540. An `expires_in` below 60 gives a time
// already past: 30 gives 999970. The largest 64-bit value stops at the maximum before the 60 comes
// off.
std::int64_t exchanged_expiry(std::optional<std::int64_t> expires_in, std::int64_t now,
                              std::int64_t default_lifetime) {
    // The default is added whole, with no 60 seconds taken off, so 3540 matches what an
    // `expires_in` of 3600 would give.
    if (!expires_in)
        return support::time::saturating_add(now, default_lifetime);
    return support::time::saturating_sub(support::time::saturating_add(now, *expires_in),
                                         std::int64_t{60});
}

std::expected<TokenResponse, Failure> read_token_response(std::string_view body,
                                                          const ExchangeWording& wording) {
    auto record = support::json::from_text<TokenResponse>(body);
    if (!record) {
        return std::unexpected(
            Failure{FailureKind::Network,
                    fmt::format("{}: {}", wording.parse, record.error().to_string())});
    }
    return std::move(*record);
}

// Unlike `send`, it does not single out 401 and 403: a 401 with code 190 gives
// AuthorizationRequired, but one without that code gives Network. The caller sets the address, the
// query and everything else in the request.
std::expected<std::string, Failure> send_token_request(const http::Request& request,
                                                       const http::ClientFactory& factory,
                                                       const ExchangeWording& wording) {
    auto client = factory.client();
    if (!client)
        return std::unexpected(network_error("failed to build HTTP client", client.error()));
    auto sent = client->send(request);
    if (!sent) {
        // Does the split that `send` leaves to `read_body`, because `reach` and `read` are whole
        // phrases here and not built around an API name.
        return std::unexpected(
            network_error(sent.error().no_answer() ? wording.reach : wording.read, sent.error()));
    }
    auto answer = answer_of(*sent);
    if (answer.status < 200 || answer.status > 299) {
        return std::unexpected(parse_graph_error(answer.status, answer.retry_after, answer.body,
                                                 wording.token_rejected, wording.request_failed));
    }
    return std::move(answer.body);
}

std::expected<TokenResponse, Failure> request_token(std::string_view base, http::Pairs query,
                                                    const http::ClientFactory& factory,
                                                    const ExchangeWording& wording) {
    http::Request get;
    get.url = fmt::format("{}/oauth/access_token", base);
    // Secrets travel in the query and not in `url`; the failures built below use only the wording,
    // the client's error text and the answer.
    get.query = std::move(query);
    auto body = send_token_request(get, factory, wording);
    if (!body)
        return std::unexpected(std::move(body.error()));
    return read_token_response(*body, wording);
}

// "fb_exchange_token" appears twice on purpose: first as the value of `grant_type`, then as the
// name of the pair that carries the user token. The views in `exchange` are copied into strings
// that the query owns.
std::expected<TokenResponse, Failure> extend_token(std::string_view base, const Exchange& exchange,
                                                   const http::ClientFactory& factory,
                                                   const ExchangeWording& wording) {
    return request_token(base,
                         {{"grant_type", "fb_exchange_token"},
                          {"client_id", std::string(exchange.app_id)},
                          {"client_secret", std::string(exchange.app_secret)},
                          {"fb_exchange_token", std::string(exchange.user_token)}},
                         factory, wording);
}

}  // namespace brindlecove::connectors::framework::meta_graph
