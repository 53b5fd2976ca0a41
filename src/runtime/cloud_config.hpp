#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::runtime::cloud_config {

// The product cloud API used when CLOUD_API_URL is absent.
#ifdef BRINDLECOVE_DEFAULT_CLOUD_API_URL
inline constexpr std::string_view kDefaultCloudApiUrl = BRINDLECOVE_DEFAULT_CLOUD_API_URL;
#else
inline constexpr std::string_view kDefaultCloudApiUrl = "https://api.brindlecove.com";
#endif

// The base address of the cloud API: https, no white space, no trailing "/"; none when
// CLOUD_API_URL is present but not usable (the default is then not used). Reads the environment
// on every call; safe from any thread. Also the answer of the `cloud_api_url` command (null when
// none).
std::optional<std::string> cloud_api_url();

// Normalises an address: trims Unicode white space and every trailing "/"; answers none unless
// the rest starts with "https://", has something after it and holds no white space.
std::optional<std::string> validate(std::string_view address);

}  // namespace brindlecove::runtime::cloud_config
