/*
 * Describes the Instagram connector to the framework: the manifest holds its fixed facts, and the
 * registration ties its key to the functions that build, read and clear it. The work itself stays
 * in the adapter, cache, store and flow code, which is reached through the pointers and lambdas
 * collected here. The cloud part shares the token store and the sign-in generation with the local
 * flows.
 */
#include "connectors/instagram/registration.hpp"

#include "connectors/instagram/adapter.hpp"
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/command_rows.hpp"
#include "connectors/instagram/flow.hpp"
#include "connectors/instagram/store.hpp"

namespace brindlecove::connectors::instagram {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

// The row is filled by position, so the order of the values matters: swapping two neighbouring
// texts, such as the id and the display name, would still compile.
framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row(
        {"instagram",
         "Instagram",
         "Linked Instagram Business/Creator account profile and recent media.",
         true,
         OAuthType::AuthorizationCodePkce,
         CallbackScheme::Http,
         53683,
         framework::manifest::kReadOnly,
         ProductionReadiness::Production,
         PrivacyClassification::ThirdPartyData,
         {"INSTAGRAM_META_APP_ID"},
         std::nullopt});
}

namespace {

// The scope a set brought from the cloud is stored with.
constexpr std::string_view kCloudScope =
    "public_profile,pages_show_list,instagram_basic,pages_read_engagement,business_management,"
    "instagram_content_publish";

}  // namespace

// The name "instagram" is written out as the key, the cloud provider and the manifest's id, and
// equals store::kProvider, so a rename has to touch them all. The cloud's credentials go through
// the same load_tokens and save_tokens as a local sign-in and therefore replace the same stored
// item. Handing over flow::sign_in_generation gives the cloud side the very generation and write
// lock the flows use; a separate one would not notice a disconnect.
framework::registration::Registration registration() {
    return {
        .key = "instagram",
        .manifest = &manifest,
        .required_settings = {"INSTAGRAM_META_APP_ID"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account = &cache::cached_account,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        .cloud =
            {
                .provider = "instagram",
                .pulled = true,
                .paired = true,
                .credentials = {framework::cloud_facet::token_set<
                    types::InstagramTokenSet, &store::load_tokens, &store::save_tokens>(
                    std::nullopt, [] { return std::string(kCloudScope); })},
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

std::string label_of(const types::InstagramAccountDetails& details) {
    if (details.profile)
        return details.profile->username;
    // Details with a permission notice instead of an account end here.
    return manifest().display_name;
}

}  // namespace brindlecove::connectors::instagram
