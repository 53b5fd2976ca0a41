#pragma once

// The X hosts the connector talks to. Fixed, never settings.

#include <string_view>

namespace brindlecove::connectors::x::endpoints {

// The web host that shows the authorization page.
inline constexpr std::string_view kWebOrigin = "https://x.com";
inline constexpr std::string_view kAuthorizePath = "/i/oauth2/authorize";

// The API host: the token endpoint and version 2 of the API.
inline constexpr std::string_view kApiOrigin = "https://api.x.com";
inline constexpr std::string_view kTokenPath = "/2/oauth2/token";
inline constexpr std::string_view kUsersMePath = "/2/users/me";

// The permissions the sign-in asks for.
inline constexpr std::string_view kScope = "tweet.read users.read offline.access";

}  // namespace brindlecove::connectors::x::endpoints
