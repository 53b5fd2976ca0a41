#pragma once

#include <expected>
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

// CLOUD_API_URL holds something, but not a usable address.
struct InvalidSetting {
    bool operator==(const InvalidSetting&) const = default;
};

// The base address of the cloud API as the settings give it: CLOUD_API_URL normalised by
// `validate`, or the built-in default when the setting is absent (or not valid UTF-8, which reads
// as absent). A setting that is present but not usable is an error, never the default: whoever
// set it meant another server. Reads the environment on every call; safe from any thread.
std::expected<std::string, InvalidSetting> configured_address();

// The same without the reason: none when CLOUD_API_URL is present but not usable. Also the
// answer of the `cloud_api_url` command (null when none).
std::optional<std::string> cloud_api_url();

// Normalises an address: trims Unicode white space and every trailing "/"; answers none unless
// the rest starts with "https://", has something after it and holds no white space.
std::optional<std::string> validate(std::string_view address);

}  // namespace brindlecove::runtime::cloud_config
