#pragma once

// The Facebook Pages connector's settings, read from the process environment on every call.
// Sign-in goes through the cloud broker and reads none of them; they serve the local token
// renewal (which needs the app secret) and the connector's health. A variable that is unset,
// not UTF-8 or only white space counts as unset; a set value is used untrimmed. The first
// invalid setting fails the whole load with ConfigMissing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connectors/facebook/types.hpp"

namespace brindlecove::connectors::facebook::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53682;

struct FacebookPageAppConfig {
    std::string app_id;                     // FACEBOOK_PAGE_APP_ID, required
    std::optional<std::string> app_secret;  // FACEBOOK_PAGE_APP_SECRET
    std::string
        redirect_uri;  // FACEBOOK_PAGE_OAUTH_REDIRECT_URI, else http://localhost:{port}/callback
    std::uint16_t redirect_port = kDefaultRedirectPort;
    bool uses_tls = false;                     // the redirect URI is https
    std::optional<std::string> tls_cert_path;  // FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH, with TLS only
    std::optional<std::string> tls_key_path;   // FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH, with TLS only

    bool operator==(const FacebookPageAppConfig&) const = default;
};

std::expected<FacebookPageAppConfig, types::FacebookError> load_config();

// The variable's value when it is set, untrimmed.
std::optional<std::string> non_empty_env(std::string_view name);

}  // namespace brindlecove::connectors::facebook::config
