/*
 * Holds the fixed description of each connector as data. Each public function fills a Row with
 * what differs between connectors, and build turns it into a ConnectorManifest together with the
 * values they share. The function all gathers the results into one list. Nothing is cached here,
 * so each call makes fresh objects that the caller owns.
 */
#include "connector_core/manifests.hpp"

#include <optional>
#include <string>
#include <utility>

namespace brindlecove::connector_core::manifests {

namespace {

using manifest::CallbackScheme;
using manifest::Capabilities;
using manifest::ConnectorManifest;
using manifest::OAuthType;
using manifest::PrivacyClassification;
using manifest::ProductionReadiness;

// Every manifest shares: icon id equal to the id, version 1, v2-native, no requested scopes and
// the callback path "/callback".
struct Row {
    // Members are filled by position in the functions below, so a reordering here must be carried
    // through each of them; the compiler would accept two swapped texts.
    const char* id;
    const char* display_name;
    const char* description;
    // False keeps a connector described but unusable: connector_list skips it and
    // require_enabled_connector refuses it.
    bool enabled;
    OAuthType oauth_type;
    CallbackScheme scheme;
    // Port of the callback, or 0 where no sign-in is implemented, as for linkedin.
    std::uint16_t port;
    Capabilities capabilities;
    ProductionReadiness readiness;
    PrivacyClassification privacy;
    std::vector<std::string> config_keys;
    std::optional<std::string> quota_notes;
};

// Takes the row by value, so its key list and quota note can be moved into the manifest instead of
// copied.
ConnectorManifest build(Row row) {
    ConnectorManifest m;
    m.id = row.id;
    m.display_name = row.display_name;
    m.description = row.description;
    m.icon_id = row.id;
    m.connector_version = 1;
    m.implementation_version = manifest::ImplementationVersion::V2Native;
    m.enabled = row.enabled;
    m.oauth_type = row.oauth_type;
    // Only scheme and port vary: the facebook row gives Http, 53682 and "/callback".
    m.callback = {row.scheme, row.port, "/callback"};
    m.capabilities = row.capabilities;
    m.production_readiness = row.readiness;
    m.required_config_keys = std::move(row.config_keys);
    m.api_quota_notes = std::move(row.quota_notes);
    m.privacy_classification = row.privacy;
    return m;
}

// The initialisers name just the flags that are set; the rest keep the defaults of Capabilities.
constexpr Capabilities kReadOnly{.read_only = true};
constexpr Capabilities kReadOnlyRefresh{.read_only = true, .refresh_token = true};

}  // namespace

ConnectorManifest facebook() {
    return build({"facebook",
                  "Facebook",
                  "Managed Page profile and stats.",
                  true,
                  OAuthType::AuthorizationCodePkce,
                  CallbackScheme::Http,
                  53682,
                  kReadOnly,
                  ProductionReadiness::Production,
                  PrivacyClassification::ThirdPartyData,
                  {"FACEBOOK_PAGE_APP_ID"},
                  std::nullopt});
}

ConnectorManifest instagram() {
    return build({"instagram",
                  "Instagram",
                  "Linked Instagram Business/Creator account profile and recent media.",
                  true,
                  OAuthType::AuthorizationCodePkce,
                  CallbackScheme::Http,
                  53683,
                  kReadOnly,
                  ProductionReadiness::Production,
                  PrivacyClassification::ThirdPartyData,
                  {"INSTAGRAM_META_APP_ID"},
                  std::nullopt});
}

ConnectorManifest threads() {
    return build({"threads",
                  "Threads",
                  "Profile and recent threads.",
                  true,
                  OAuthType::AuthorizationCodeConfidential,
                  CallbackScheme::Http,
                  53684,
                  kReadOnlyRefresh,
                  ProductionReadiness::Production,
                  PrivacyClassification::ThirdPartyData,
                  {"THREADS_APP_ID"},
                  std::nullopt});
}

ConnectorManifest youtube() {
    // Spells its flags out because neither shared constant sets analytics or pagination. Their
    // order must follow the declaration in Capabilities, as designated initialisers require.
    return build(
        {"youtube",
         "YouTube",
         "Channel profile, subscriptions, playlists, liked videos, and Creator Analytics.",
         true,
         OAuthType::AuthorizationCodePkce,
         CallbackScheme::Http,
         53689,
         Capabilities{
             .read_only = true, .analytics = true, .pagination = true, .refresh_token = true},
         ProductionReadiness::Production,
         PrivacyClassification::ThirdPartyData,
         {"GOOGLE_YOUTUBE_CLIENT_ID"},
         "Google API quota is shared across all YouTube Data/Analytics calls this app makes."});
}

ConnectorManifest tiktok() {
    return build({"tiktok",
                  "TikTok",
                  "Profile and recent videos.",
                  true,
                  OAuthType::AuthorizationCodePkceCustom,
                  CallbackScheme::Https,
                  53686,
                  kReadOnlyRefresh,
                  ProductionReadiness::Production,
                  PrivacyClassification::ThirdPartyData,
                  {"TIKTOK_CLIENT_KEY"},
                  std::nullopt});
}

ConnectorManifest x() {
    // The note must stay split before "5": a hex escape takes in as many hex digits as follow, so
    // "\xA75" would be read as one value too large for a char. Joined, the bytes C2 A7 are the
    // UTF-8 section sign, and the text ends in "§5).".
    return build({"x",
                  "X",
                  "Profile and recent posts.",
                  true,
                  OAuthType::AuthorizationCodePkce,
                  CallbackScheme::Https,
                  53688,
                  kReadOnlyRefresh,
                  ProductionReadiness::Production,
                  PrivacyClassification::ThirdPartyData,
                  {"X_CLIENT_ID"},
                  "X's API v2 has metered/rate-limited endpoints; no client-side quota tracking "
                  "exists yet (see architecture audit, \xC2\xA7"
                  "5)."});
}

ConnectorManifest spotify() {
    // Two config keys are listed here where the other rows have one, and this is the one row
    // marked PrivateAccountData.
    return build({"spotify",
                  "Spotify",
                  "Profile, currently playing, recently played, top tracks/artists, saved "
                  "tracks, and playlists.",
                  true,
                  OAuthType::AuthorizationCodeConfidential,
                  CallbackScheme::Http,
                  53688,
                  kReadOnlyRefresh,
                  ProductionReadiness::Production,
                  PrivacyClassification::PrivateAccountData,
                  {"SPOTIFY_CLIENT_ID", "SPOTIFY_SCOPES"},
                  std::nullopt});
}

ConnectorManifest linkedin() {
    // An adapter answering this manifest can be registered but not used through the commands,
    // because enabled is false. Port 0 goes with NotImplemented: there is no sign-in to call back.
    return build({"linkedin",
                  "LinkedIn",
                  "TODO: describe this connector.",
                  false,
                  OAuthType::NotImplemented,
                  CallbackScheme::Https,
                  0,
                  kReadOnly,
                  ProductionReadiness::Scaffold,
                  PrivacyClassification::PublicMetadataOnly,
                  {"LINKEDIN_CLIENT_ID"},
                  std::nullopt});
}

std::vector<ConnectorManifest> all() {
    // Includes linkedin although it is disabled, so a caller that wants usable connectors must
    // filter on enabled.
    return {facebook(), instagram(), threads(), youtube(), tiktok(), x(), spotify(), linkedin()};
}

}  // namespace brindlecove::connector_core::manifests
