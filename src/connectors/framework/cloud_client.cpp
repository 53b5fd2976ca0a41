/*
 * Builds requests to the cloud's API and sorts what comes back into a usable answer or a typed
 * failure. Requests go through one sending method that attaches the session and version; a
 * stricter layer on top judges status and body, and the token upload uses that layer. The free
 * functions supply addresses, the upload body and the text for refusals. A client's members are
 * set when it is made and not changed by its requests.
 */
#include "connectors/framework/cloud_client.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/text.hpp"
#include "support/time.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::framework::cloud_client {

namespace {

namespace http = support::http;
namespace json = support::json;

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

// Matches an answer such as {"error":{"message":"No such workspace"}}; the text sits one level
// down, hence the two records.
struct ErrorBody {
    ErrorDetail error;
    static constexpr auto json_fields() {
        return json::record<ErrorBody>("ErrorBody", json::field("error", &ErrorBody::error));
    }
};

}  // namespace

// The result points into `answer`, so it is valid while that object lives and its token list is
// unchanged. The kind must match exactly. An entry with an empty token is passed over: with
// "access" entries holding "" and then "abc", the second is returned.
const CloudToken* first_token(const CloudTokens& answer, std::string_view kind) {
    const auto found =
        std::find_if(answer.tokens.begin(), answer.tokens.end(), [kind](const CloudToken& entry) {
            return entry.token_kind == kind && !entry.token.empty();
        });
    return found == answer.tokens.end() ? nullptr : &*found;
}

std::string workspaces_url(std::string_view base) {
    return fmt::format("{}/api/v1/workspaces", base);
}

// Encoding the id as one segment keeps a "/" or "?" inside it from changing which address is
// called.
std::string identities_url(std::string_view base, std::string_view workspace_id) {
    return fmt::format("{}/api/v1/workspaces/{}/platform-identities", base,
                       support::url::encode_path_segment(workspace_id));
}

std::string tokens_url(std::string_view base, std::string_view identity_id) {
    return fmt::format("{}/api/v1/platform-identities/{}/tokens", base,
                       support::url::encode_path_segment(identity_id));
}

// Both bounds are themselves writable: 253402300799 still gives a text, one second more gives
// none. An expiry of 0 is a real instant, 1970-01-01T00:00:00Z, not a missing one.
std::optional<std::string> expiry_text(std::optional<std::int64_t> expires_at) {
    if (!expires_at || *expires_at < kFirstWritable || *expires_at > kLastWritable)
        return std::nullopt;
    return support::time::format_rfc3339(*expires_at);
}

std::string token_body(TokenKind kind, std::string_view token,
                       std::optional<std::int64_t> expires_at) {
    // An ordered object writes keys in the order they are inserted, so the order of the
    // assignments below is the order in the body and must stay as it is.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // Without a writable expiry the key is still sent, holding null, rather than left out.
    if (auto text = expiry_text(expires_at))
        body["expiresAtIso"] = std::move(*text);
    else
        body["expiresAtIso"] = nullptr;
    body["token"] = std::string(token);
    body["tokenKind"] = kind == TokenKind::Access ? "access" : "refresh";
    return json::dump(body);
}

// An empty body, or one that is not of the expected shape such as a proxy's HTML page, does not
// parse and falls through to the status line.
std::string refused_message(const http::Response& response) {
    if (auto body = json::from_text<ErrorBody>(response.body))
        return support::text::cut_peer_text(body->error.message);
    return fmt::format("Cloud API returned HTTP {}", http::status_text(response.status));
}

std::expected<CloudClient, http::HttpError> CloudClient::make(const http::ClientFactory& http,
                                                              std::string base, std::string session,
                                                              std::chrono::milliseconds timeout) {
    auto client = http.client();
    if (!client)
        return std::unexpected(std::move(client.error()));
    return CloudClient(std::move(*client), std::move(base), std::move(session), timeout);
}

// Three outcomes: a complete response, a response whose status arrived but whose body failed, or
// an error when there is no status to report. A status such as 404 is not an error here; judging
// it is left to the caller.
std::expected<Answer, http::HttpError> CloudClient::send(http::Method method, std::string url,
                                                         http::Body body) const {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    request.bearer = session_;
    request.headers = {{std::string(kAppVersionHeader), std::string(kAppVersion)}};
    request.body = std::move(body);
    request.timeout = timeout_;

    auto sent = client_.send(request);
    Answer answer;
    if (sent) {
        answer.response = std::move(*sent);
        return answer;
    }
    // Without a response head there is no status to build an answer from, so the client's error
    // goes back whole.
    if (sent.error().no_answer() || !sent.error().head)
        return std::unexpected(std::move(sent.error()));
    answer.response = std::move(*sent.error().head);
    // Moving from an optional's value leaves the optional engaged, so it is cleared to keep the
    // stored error from carrying an emptied response.
    sent.error().head.reset();
    answer.unreadable_body = std::move(sent.error());
    return answer;
}

std::expected<http::Response, Failure> CloudClient::call(http::Method method, std::string url,
                                                         http::Body body, bool body_needed) const {
    auto answer = send(method, std::move(url), std::move(body));
    if (!answer)
        return std::unexpected(Failure{Failure::Kind::NoAnswer, 0, answer.error().message});
    // Status is judged before the body: a 500 whose body broke off is Refused, with the status
    // line as its message, and not Unreadable.
    if (!answer->success()) {
        return std::unexpected(Failure{Failure::Kind::Refused, answer->response.status,
                                       refused_message(answer->response)});
    }
    if (answer->unreadable_body && body_needed) {
        return std::unexpected(Failure{Failure::Kind::Unreadable, answer->response.status,
                                       answer->unreadable_body->message});
    }
    return std::move(answer->response);
}

std::expected<void, Failure> CloudClient::put_token(std::string_view identity_id, TokenKind kind,
                                                    std::string_view token,
                                                    std::optional<std::int64_t> expires_at) const {
    // The final false says the body is not needed: a 2xx status already confirms the upload, so a
    // broken answer body must not report it as failed.
    auto answer = call(http::Method::Put, tokens_url(base_, identity_id),
                       http::JsonBody{token_body(kind, token, expires_at)}, false);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return {};
}

}  // namespace brindlecove::connectors::framework::cloud_client
