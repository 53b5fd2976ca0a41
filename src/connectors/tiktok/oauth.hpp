#pragma once

// TikTok's own token endpoint: renewal of a token set with its refresh token, as a confidential
// client (client key and client secret). It is the local fallback of the cloud-first renewal;
// sign-in never comes here (the cloud brokers it).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connectors/tiktok/config.hpp"
#include "connectors/tiktok/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok::oauth {

// What the unknown-shape messages start with.
inline constexpr std::string_view kTokenLead = "TikTok token request failed";

// A successful answer.
struct TokenResponse {
    std::string access_token;
    std::int64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
    std::optional<std::string> open_id;  // the account the tokens belong to

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TokenResponse;
        return support::json::record<T>("TokenResponse", field("access_token", &T::access_token),
                                        field("expires_in", &T::expires_in),
                                        field("refresh_token", &T::refresh_token),
                                        field("scope", &T::scope), field("open_id", &T::open_id));
    }
};

// `error` as an object.
struct NestedErrorCode {
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::string> log_id;

    bool operator==(const NestedErrorCode&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using N = NestedErrorCode;
        return support::json::record<N>("NestedErrorCode", field("code", &N::code),
                                        field("message", &N::message), field("log_id", &N::log_id));
    }
};

// `error`: the code as a string, else an object; any other value is refused.
using TikTokErrorCode = std::variant<std::string, NestedErrorCode>;

struct ErrorCodeCodec {
    static std::expected<TikTokErrorCode, support::json::Error> read(
        const support::json::Value& value);
    static nlohmann::ordered_json write(const TikTokErrorCode& code);
};

// A refusal.
struct TikTokErrorBody {
    std::optional<TikTokErrorCode> error;
    std::optional<std::string> error_description;
    std::optional<std::string> log_id;

    bool operator==(const TikTokErrorBody&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using B = TikTokErrorBody;
        return support::json::record<B>("TikTokErrorBody", field("error", &B::error),
                                        field("error_description", &B::error_description),
                                        field("log_id", &B::log_id));
    }
};

// Network: the message for an answer that is neither a token nor a known refusal.
types::TikTokError unknown_shape_error(int status, std::string_view body);

// The error of a refused or unreadable answer with `status` and `body`: invalid_grant (as a
// string or nested) is AuthorizationRequired with the reconnect sentence; a refusal with a code,
// description or log id is Network "TikTok token request failed (status …, error=…, …)";
// anything else is unknown_shape_error.
types::TikTokError refusal_error(int status, std::string_view body);

// One POST of /v2/oauth/token/ with the form client_key, client_secret,
// grant_type=refresh_token and refresh_token. The new set expires `expires_in` - 60 seconds after
// now and keeps `refresh_token` and `scope` when the answer has none. ConfigMissing without a
// client secret, before anything is sent; 429 is RateLimited whatever the body holds. Stores and
// logs nothing.
std::expected<types::TikTokTokenSet, types::TikTokError> refresh_access_token(
    const config::TikTokAppConfig& settings, std::string_view refresh_token, std::string_view scope,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::tiktok::oauth

namespace brindlecove::support::json {
template <>
struct Codec<connectors::tiktok::oauth::TikTokErrorCode>
    : connectors::tiktok::oauth::ErrorCodeCodec {};
}  // namespace brindlecove::support::json
