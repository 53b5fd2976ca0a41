#include "connectors/spotify/registration.hpp"

namespace brindlecove::connectors::spotify {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row(
        {"spotify",
         "Spotify",
         "Profile, currently playing, recently played, top tracks/artists, saved "
         "tracks, and playlists.",
         true,
         OAuthType::AuthorizationCodeConfidential,
         CallbackScheme::Http,
         53688,
         framework::manifest::kReadOnlyRefresh,
         ProductionReadiness::Production,
         PrivacyClassification::PrivateAccountData,
         {"SPOTIFY_CLIENT_ID", "SPOTIFY_SCOPES"},
         std::nullopt});
}

framework::registration::Registration registration() {
    // The adapter, the command rows and the cache reader join here with the connector.
    return {.key = "spotify", .manifest = &manifest};
}

}  // namespace brindlecove::connectors::spotify
