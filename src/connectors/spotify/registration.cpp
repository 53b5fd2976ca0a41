/*
 * Describes the Spotify connector to the connector framework as plain data and function pointers.
 * The manifest holds the descriptive row, and the registration ties it to the adapter, the command
 * rows, the snapshot cache, the token store and the sign-in flow. Building either one reads no
 * token or cache; the functions handed over do that when they are called.
 */
#include "connectors/spotify/registration.hpp"

#include <utility>

#include "connectors/framework/json_file.hpp"
#include "connectors/spotify/adapter.hpp"
#include "connectors/spotify/cache.hpp"
#include "connectors/spotify/command_rows.hpp"
#include "connectors/spotify/flow.hpp"
#include "connectors/spotify/store.hpp"

namespace brindlecove::connectors::spotify {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

// The row is filled by position, so a value added or moved here has to match the member order of
// the row type.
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

// Designated initializers must stay in the order in which the struct declares its members. The
// cloud part loads and saves through the same store functions as the rest of the connector, and
// hands over the flow's own generation accessor, so both sides look at one generation.
framework::registration::Registration registration() {
    return {
        .key = "spotify",
        .manifest = &manifest,
        .required_settings = {"SPOTIFY_CLIENT_ID"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account =
            [](const std::filesystem::path& data_dir) {
                // The account id comes from the cached snapshot, not from the token set, so a
                // stored sign-in without a snapshot yields no id here.
                return connectors::framework::json_file::mapped(
                    cache::load(data_dir), [](std::optional<types::SpotifyAccountDetails> details) {
                        // The details are this lambda's own copy, so the id can be moved out of
                        // them.
                        return details ? std::optional(std::move(details->user_id)) : std::nullopt;
                    });
            },
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        // A set brought from the cloud is stored with an empty scope.
        .cloud =
            {
                .provider = "spotify",
                .pulled = true,
                .paired = true,
                .credentials = {framework::cloud_facet::token_set<
                    types::SpotifyTokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::spotify
