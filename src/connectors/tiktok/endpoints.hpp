#pragma once

// TikTok's Open API: one fixed HTTPS host for the token endpoint and the reads.

#include <string_view>

namespace brindlecove::connectors::tiktok::endpoints {

inline constexpr std::string_view kApiBase = "https://open.tiktokapis.com";
inline constexpr std::string_view kTokenPath = "/v2/oauth/token/";
inline constexpr std::string_view kUserInfoPath = "/v2/user/info/";
inline constexpr std::string_view kVideoListPath = "/v2/video/list/";

}  // namespace brindlecove::connectors::tiktok::endpoints
