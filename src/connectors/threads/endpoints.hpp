#pragma once

// The Threads hosts the connector talks to. Fixed, never settings.

#include <string_view>

namespace brindlecove::connectors::threads::endpoints {

// The web host that shows the authorization page.
inline constexpr std::string_view kWebOrigin = "https://threads.net";
inline constexpr std::string_view kAuthorizePath = "/oauth/authorize";

// The Graph host: the token endpoints and the API.
inline constexpr std::string_view kGraphOrigin = "https://graph.threads.net";
inline constexpr std::string_view kCodeExchangePath = "/oauth/access_token";
inline constexpr std::string_view kLongLivedPath = "/access_token";
inline constexpr std::string_view kRefreshPath = "/refresh_access_token";
// The API's base: the Graph host and its version.
inline constexpr std::string_view kApiBase = "https://graph.threads.net/v1.0";

// The permission the sign-in asks for.
inline constexpr std::string_view kScope = "threads_basic";

}  // namespace brindlecove::connectors::threads::endpoints
