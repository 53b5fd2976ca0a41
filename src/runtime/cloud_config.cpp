/*
 * Chooses the cloud API's base address by sending either the environment's value or the built-in
 * default through `validate`, so both obey the same rules.
 */
#include "runtime/cloud_config.hpp"

#include <utility>

#include "runtime/env.hpp"
#include "support/text.hpp"

namespace brindlecove::runtime::cloud_config {

namespace text = support::text;

namespace {

constexpr std::string_view kVariable = "CLOUD_API_URL";
constexpr std::string_view kScheme = "https://";

}  // namespace

std::expected<std::string, InvalidSetting> configured_address() {
    std::optional<std::string> configured = runtime::env::get(kVariable);
    // A variable that is set but empty counts as present: it goes to `validate`, fails there and
    // ends as `InvalidSetting`, not as the default.
    std::optional<std::string> address = configured && text::is_valid_utf8(*configured)
                                             ? validate(*configured)
                                             : validate(kDefaultCloudApiUrl);
    if (!address) {
        return std::unexpected(InvalidSetting{});
    }
    return std::move(*address);
}

std::optional<std::string> cloud_api_url() {
    auto address = configured_address();
    if (!address) {
        return std::nullopt;
    }
    return std::move(*address);
}

std::optional<std::string> validate(std::string_view address) {
    std::string_view s = text::trim(address);
    while (s.ends_with('/')) {
        s.remove_suffix(1);
    }
    if (!s.starts_with(kScheme) || s.size() == kScheme.size() || text::contains_white_space(s)) {
        return std::nullopt;
    }
    return std::string(s);
}

}  // namespace brindlecove::runtime::cloud_config
