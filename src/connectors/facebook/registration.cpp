/*
 * Ties the connector's parts into one Registration for the framework: its manifest, command rows,
 * cached account, fresh start and cloud credentials. The cloud side works through callables that
 * read or write the secret store only when called. The user's set passes through user_store; a
 * Page token is read through loaded_page and, when pulled from the cloud, written by save_page.
 * Both paths end in the store functions, so what the cloud saves is what the connector later
 * loads.
 */
#include "connectors/facebook/registration.hpp"

#include <algorithm>
#include <utility>

#include "connectors/facebook/adapter.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/command_rows.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"

namespace brindlecove::connectors::facebook {

using framework::manifest::CallbackScheme;
using framework::manifest::Capabilities;
using framework::manifest::OAuthType;
using framework::manifest::PrivacyClassification;
using framework::manifest::ProductionReadiness;

// The row is positional, so each value must stay in its place. FACEBOOK_PAGE_APP_ID is spelled
// again in registration(), so a rename must touch both.
framework::manifest::ConnectorManifest manifest() {
    return framework::manifest::from_row({"facebook",
                                          "Facebook",
                                          "Managed Page profile and stats.",
                                          true,
                                          OAuthType::AuthorizationCodePkce,
                                          CallbackScheme::Http,
                                          53682,
                                          framework::manifest::kReadOnly,
                                          ProductionReadiness::Production,
                                          PrivacyClassification::ThirdPartyData,
                                          {"FACEBOOK_PAGE_APP_ID"},
                                          std::nullopt});
}

namespace {

namespace cloud_facet = framework::cloud_facet;

// A stored Page token as a credential; it keeps no expiry and no refresh token.
template <class E>
cloud_facet::LoadResult loaded_page(
    std::expected<std::optional<types::FacebookPageToken>, E> stored) {
    // The locked flag travels with the message, so the caller can still tell a locked store from
    // another failure.
    if (!stored)
        return std::unexpected(
            cloud_facet::LoadFailure{std::move(stored.error().message), stored.error().locked});
    // Nothing stored is a success holding an empty optional, not a failure.
    if (!*stored)
        return std::optional<cloud_facet::LoadedCredential>{};
    return cloud_facet::LoadedCredential{std::nullopt, std::move((*stored)->access_token),
                                         std::nullopt};
}

// The cast matters where char is signed: byte 0xC3 would compare as -61, count as below 0x20 and
// have a non-ASCII id refused. "12\n3" is refused, since the newline is 0x0a.
bool usable_page_id(std::string_view page_id) {
    return !page_id.empty() && std::none_of(page_id.begin(), page_id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Writes the Page's own entry and, when no primary Page token is stored yet, the primary one.
cloud_facet::SaveResult save_page(std::string_view page_id, const cloud_facet::PulledToken& token) {
    // Checked before the first write, so a refused id changes neither entry.
    if (!usable_page_id(page_id))
        return std::unexpected(std::string(kBadCloudPageId));
    const types::FacebookPageToken page{std::string(page_id), token.access_token};
    // The keyed entry goes first. If a later step fails, it stays written although the answer is
    // an error.
    if (auto written = store::save_page_token_for(page_id, page); !written)
        return std::unexpected(std::move(written.error().message));
    // An unreadable primary entry ends the save here instead of being taken for a vacant one and
    // overwritten.
    auto primary = store::load_page_token();
    if (!primary)
        return std::unexpected(std::move(primary.error().message));
    // A primary token is kept whichever Page it belongs to: with Page 1 as primary, a token pulled
    // for Page 2 is written to page_token:2 alone.
    if (*primary)
        return {};
    if (auto written = store::save_page_token(page); !written)
        return std::unexpected(std::move(written.error().message));
    return {};
}

// The Pages user's set (`account`, which the cloud pairs) and the Page tokens (`page`: the
// primary one, or a Page's own entry by its id).
std::vector<cloud_facet::Credential> cloud_credentials() {
    return {
        cloud_facet::token_set<types::FacebookTokenSet, &user_store::load_tokens,
                               &user_store::save_tokens>(kUserIdentityType, &flow::requested_scope),
        {
            .identity_type = kPageIdentityType,
            .scope = [] { return std::optional<std::string>(); },
            .load = [] { return loaded_page(store::load_page_token()); },
            .load_for =
                [](std::string_view page_id) {
                    // Also finds a Page held only as the primary entry, as long as the ids match
                    // exactly.
                    return loaded_page(store::load_page_token_for(page_id));
                },
            .save = &save_page,
        },
    };
}

}  // namespace

framework::registration::Registration registration() {
    // Building this value loads no token: cloud_credentials() only gathers the callables. The
    // paired identity type must stay the one its user set is listed under.
    return {
        .key = "facebook",
        .manifest = &manifest,
        .required_settings = {"FACEBOOK_PAGE_APP_ID"},
        .tls_variables = {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", "FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH"},
        .make_adapter = [](const auto& context) { return adapter::build(context); },
        .add_command_rows = &add_command_rows,
        .cached_account = &cache::cached_user,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        // The personal profile, the cloud's third facebook identity type, is
        // connectors/facebook_personal's.
        .cloud =
            {
                .provider = kProvider,
                .pulled = true,
                .paired = true,
                .paired_identity_type = kUserIdentityType,
                .credentials = cloud_credentials(),
                .sign_in_generation = &flow::sign_in_generation,
            },
    };
}

}  // namespace brindlecove::connectors::facebook
