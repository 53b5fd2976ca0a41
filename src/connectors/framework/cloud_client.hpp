#pragma once

// The one client of Brindlecove Cloud's own API (not the providers'). Every request carries the
// user's cloud session as a bearer token and the application version in X-BCV-App-Version, is
// limited to 30 seconds, is sent once (never retried) and does not follow redirects; neither
// header value is ever logged. Ids that go into a path are percent-encoded as one segment each.
//
// It also holds the records that several parts of the program read from the cloud (workspaces,
// platform identities, token lists), the token-upload body and the rule that turns a refused
// request into a message.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::cloud_client {

inline constexpr std::string_view kAppVersion = BRINDLECOVE_VERSION;
inline constexpr std::string_view kAppVersionHeader = "X-BCV-App-Version";
// The limit of each request.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// ---- Records read from the cloud ----

struct WorkspaceRow {
    std::string id;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<WorkspaceRow>("WorkspaceRow", field("id", &WorkspaceRow::id));
    }
};

// One platform identity of a workspace with its `id`, for readers that need the id. A row
// without `id` reads with none; `identityType` may be missing or null.
struct IdentityRow {
    std::optional<std::string> id;
    std::string provider;
    std::string provider_account_id;
    std::optional<std::string> identity_type;

    bool operator==(const IdentityRow&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<IdentityRow>(
            "IdentityRow", field("id", &IdentityRow::id), field("provider", &IdentityRow::provider),
            field("providerAccountId", &IdentityRow::provider_account_id),
            field("identityType", &IdentityRow::identity_type));
    }
};

// One token the cloud hands out: its kind ("access", "refresh", …), the token and, optionally,
// its expiry as RFC 3339 text.
struct CloudToken {
    std::string token_kind;
    std::string token;
    std::optional<std::string> expires_at_iso;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CloudToken>(
            "CloudToken", field("tokenKind", &CloudToken::token_kind),
            field("token", &CloudToken::token), field("expiresAtIso", &CloudToken::expires_at_iso));
    }
};

// The answer of the token download and of the token refresh.
struct CloudTokens {
    std::vector<CloudToken> tokens;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CloudTokens>("CloudTokens",
                                                  field("tokens", &CloudTokens::tokens));
    }
};

// The first token of `kind` whose text is not empty; null when there is none.
const CloudToken* first_token(const CloudTokens& answer, std::string_view kind);

// ---- Addresses ----

// {base}/api/v1/workspaces
std::string workspaces_url(std::string_view base);
// {base}/api/v1/workspaces/{workspace id}/platform-identities
std::string identities_url(std::string_view base, std::string_view workspace_id);
// {base}/api/v1/platform-identities/{identity id}/tokens
std::string tokens_url(std::string_view base, std::string_view identity_id);

// ---- Bodies and messages ----

enum class TokenKind : std::uint8_t { Access, Refresh };

// The expiry as RFC 3339 in UTC with whole seconds and the suffix Z; none without an expiry or
// for one outside the years 0000 to 9999, which RFC 3339 cannot write.
std::optional<std::string> expiry_text(std::optional<std::int64_t> expires_at);

// The token upload body {"expiresAtIso":…,"token":…,"tokenKind":…}, keys in ascending byte
// order, the expiry as `expiry_text` writes it (null when none).
std::string token_body(TokenKind kind, std::string_view token,
                       std::optional<std::int64_t> expires_at);

// The message of a refused request: the `message` inside the answer's {"error":{…}} (cut to the
// length of a peer's text in a message), else "Cloud API returned HTTP {status} {reason}".
std::string refused_message(const support::http::Response& response);

// ---- Requests ----

// What arrived for one request: the status, headers and body (empty when it could not be read,
// `unreadable_body` then saying why).
struct Answer {
    support::http::Response response;
    std::optional<support::http::HttpError> unreadable_body;

    bool success() const { return response.status >= 200 && response.status <= 299; }
};

// Why `call` gave no usable answer.
struct Failure {
    enum class Kind : std::uint8_t {
        NoAnswer,    // the request could not be sent or no status arrived (client's text)
        Refused,     // a status outside 2xx (`status`, the refused-request message)
        Unreadable,  // a 2xx answer whose body could not be read (client's text)
    };
    Kind kind = Kind::NoAnswer;
    int status = 0;
    std::string message;
};

class CloudClient {
  public:
    // A client of `http` for the cloud at `base` (no trailing "/") with the session `session`;
    // a Build error of the HTTP client when none can be made.
    static std::expected<CloudClient, support::http::HttpError> make(
        const support::http::ClientFactory& http, std::string base, std::string session,
        std::chrono::milliseconds timeout = kRequestTimeout);

    const std::string& base() const { return base_; }

    // Sends one request to `url`; nothing (the client's error) when no status arrived.
    std::expected<Answer, support::http::HttpError> send(
        support::http::Method method, std::string url,
        support::http::Body body = std::monostate{}) const;

    // `send`, with every outcome but a 2xx answer as a Failure. `body_needed`: whether a 2xx
    // answer whose body could not be read fails (Unreadable) or counts with an empty body.
    std::expected<support::http::Response, Failure> call(
        support::http::Method method, std::string url, support::http::Body body = std::monostate{},
        bool body_needed = true) const;

    // PUT of one token (`token_body`) to the identity's tokens address; a 2xx answer is
    // success whatever its body.
    std::expected<void, Failure> put_token(std::string_view identity_id, TokenKind kind,
                                           std::string_view token,
                                           std::optional<std::int64_t> expires_at) const;

  private:
    CloudClient(support::http::Client client, std::string base, std::string session,
                std::chrono::milliseconds timeout)
        : client_(std::move(client)),
          base_(std::move(base)),
          session_(std::move(session)),
          timeout_(timeout) {}

    support::http::Client client_;
    std::string base_;
    std::string session_;
    std::chrono::milliseconds timeout_;
};

}  // namespace brindlecove::connectors::framework::cloud_client
