/*
 * Describes the YouTube connector to the shared framework: a manifest of fixed facts, and a
 * registration whose callbacks lead to the adapter, the commands, the cached account, the
 * forgetting of an account and the cloud credentials.
 */
#include "connectors/youtube/registration.hpp"

#include <utility>

#include "connectors/framework/json_file.hpp"
#include "connectors/youtube/adapter.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/command_rows.hpp"
#include "connectors/youtube/endpoints.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

// The row is positional, so its values must keep the order from_row expects; the first three are
// all text, and swapping them would still compile.
framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row(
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

// The cloud facet reads and writes through store::load_tokens and store::save_tokens, so it works
// on the one stored sign-in. The client id setting is named here and in the manifest row, so a
// rename has to touch both.
framework::registration::Registration registration() {
    return {
        .key = "youtube",
        .manifest = &manifest,
        .required_settings = {"GOOGLE_YOUTUBE_CLIENT_ID"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account =
            [](const std::filesystem::path& data_dir) {
                return connectors::framework::json_file::mapped(
                    cache::load(data_dir), [](types::YoutubeCache cache) {
                        // A cache without channel details gives no account, even if a sign-in is
                        // stored. The id is wrapped in std::optional because a bare string and
                        // std::nullopt have no common type.
                        return cache.details ? std::optional(std::move(cache.details->channel_id))
                                             : std::nullopt;
                    });
            },
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        .cloud =
            {
                .provider = "youtube",
                .pulled = true,
                .paired = true,
                .credentials = {framework::cloud_facet::token_set<
                    types::TokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(endpoints::kDefaultScope); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::youtube
