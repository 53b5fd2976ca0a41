#include "connectors/youtube/config.hpp"

#include <fmt/format.h>

#include "runtime/env.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::youtube::config {

namespace {

using types::YoutubeError;
using types::YoutubeErrorKind;

std::optional<std::string> setting(std::string_view name) {
    auto value = runtime::env::get(name);
    if (!value || !support::text::is_valid_utf8(*value) || support::text::trim(*value).empty())
        return std::nullopt;
    return value;
}

// An unsigned 16-bit decimal number with at most one leading '+', nothing around it.
std::expected<std::uint16_t, std::string_view> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::unexpected("invalid digit found in string");
    // Digits are read from the left; the first fault found decides the message.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::unexpected("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return std::unexpected("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<YoutubeOAuthConfig, YoutubeError> load_config() {
    YoutubeOAuthConfig config;
    auto client_id = setting("GOOGLE_YOUTUBE_CLIENT_ID");
    if (!client_id) {
        return std::unexpected(YoutubeError{YoutubeErrorKind::ConfigMissing,
                                            std::string(types::messages::kClientIdMissing)});
    }
    config.client_id = std::move(*client_id);
    config.client_secret = setting("GOOGLE_YOUTUBE_CLIENT_SECRET");
    if (auto port = setting("YOUTUBE_OAUTH_REDIRECT_PORT")) {
        auto parsed = parse_port(*port);
        if (!parsed) {
            return std::unexpected(YoutubeError{
                YoutubeErrorKind::ConfigMissing,
                fmt::format("{}{}", types::messages::kBadRedirectPort, parsed.error())});
        }
        config.redirect_port = *parsed;
    }
    return config;
}

bool local_secret_present() {
    auto config = load_config();
    return config && config->client_secret.has_value();
}

}  // namespace brindlecove::connectors::youtube::config
