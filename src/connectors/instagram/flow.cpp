#include "connectors/instagram/flow.hpp"

#include <algorithm>
#include <optional>

#include "cloud/identity_map.hpp"
#include "cloud/token_refresh.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/instagram/api.hpp"
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/config.hpp"
#include "connectors/instagram/oauth.hpp"
#include "connectors/instagram/store.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::instagram::flow {

namespace broker = connectors::framework::broker;
namespace refresh = cloud::token_refresh;
using types::InstagramAccountDetails;
using types::InstagramError;
using types::InstagramErrorKind;
using types::InstagramTokenSet;

namespace {

std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

refresh::Connector<InstagramTokenSet, InstagramError> renewal_hooks(
    const support::http::ClientFactory& http, const support::Clock& clock) {
    auto hooks =
        refresh::store_hooks(store::kProvider, &store::load_tokens, &store::save_tokens,
                             InstagramErrorKind::AuthorizationRequired, InstagramErrorKind::Other);
    // Meta renews with the access token itself: a refresh token from the cloud has no use here.
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh,
                          const InstagramTokenSet& stored) {
        return InstagramTokenSet{fresh.access_token, fresh.expires_at, stored.scope};
    };
    hooks.renew_locally = [&http,
                           &clock](const InstagramTokenSet& stored) -> Result<InstagramTokenSet> {
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        return oauth::extend_token(*settings, stored.access_token, stored.scope, http, clock);
    };
    return hooks;
}

Result<InstagramTokenSet> stored_tokens() {
    auto loaded = store::load_tokens();
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (!*loaded)
        return std::unexpected(types::not_connected());
    return std::move(**loaded);
}

// The linked account's profile and latest media with `access_token`; none when the primary Page
// is missing, unreadable, blank or links no account.
Result<std::optional<InstagramAccountDetails>> read_linked_account(
    const std::string& access_token, const support::http::ClientFactory& http) {
    auto page_id = store::primary_page_id();
    if (!page_id || support::text::trim(*page_id).empty())
        return std::optional<InstagramAccountDetails>{};
    auto account = api::find_linked_instagram_account_id(access_token, *page_id, http);
    if (!account)
        return std::unexpected(std::move(account.error()));
    if (!*account)
        return std::optional<InstagramAccountDetails>{};
    auto profile = api::fetch_instagram_profile(access_token, **account, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    auto media = api::fetch_recent_media(access_token, **account, http);
    if (!media)
        return std::unexpected(std::move(media.error()));
    if (media->size() > types::kMaxRecentMedia)
        media->resize(types::kMaxRecentMedia);
    InstagramAccountDetails details;
    details.profile = std::move(*profile);
    details.recent_media = std::move(*media);
    return std::optional<InstagramAccountDetails>(std::move(details));
}

}  // namespace

Result<InstagramAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                   const support::http::ClientFactory& http,
                                                   const support::Clock& clock) {
    auto brokered = broker::acquire_tokens_brokered(data_dir, store::kProvider, http);
    if (!brokered) {
        return std::unexpected(types::from_provider(broker::provider_kind(brokered.error().kind),
                                                    std::move(brokered.error().message)));
    }
    InstagramTokenSet tokens{std::move(brokered->access_token), brokered->expires_at_unix,
                             std::move(brokered->scope)};
    if (auto saved = store::save_tokens(tokens); !saved)
        return std::unexpected(std::move(saved.error()));
    return refresh_and_cache_details(tokens.access_token, data_dir, http, clock);
}

Result<InstagramAccountDetails> refresh_and_cache_details(const std::string& access_token,
                                                          const std::filesystem::path& data_dir,
                                                          const support::http::ClientFactory& http,
                                                          const support::Clock& clock) {
    auto linked = read_linked_account(access_token, http);
    if (!linked)
        return std::unexpected(std::move(linked.error()));
    InstagramAccountDetails details;
    if (*linked)
        details = std::move(**linked);
    else
        details.permission_notice = std::string(types::messages::kPermissionNotice);
    details.cached_at_unix = now_unix(clock);
    if (auto saved = cache::save(data_dir, types::InstagramCache{details}); !saved)
        return std::unexpected(types::other(std::move(saved.error())));
    return details;
}

Result<InstagramTokenSet> refresh_stored_tokens(const InstagramTokenSet& stored,
                                                const support::http::ClientFactory& http,
                                                const support::Clock& clock) {
    return refresh::refresh_cloud_first(renewal_hooks(http, clock), config::local_secret_present(),
                                        stored, http);
}

Result<InstagramAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    std::string access_token = stored->access_token;
    const std::int64_t renew_from =
        support::time::saturating_sub(stored->expires_at, kRenewalWindowSeconds);
    if (now_unix(clock) >= renew_from) {
        auto renewed = refresh_stored_tokens(*stored, http, clock);
        if (!renewed)
            return std::unexpected(std::move(renewed.error()));
        access_token = std::move(renewed->access_token);
    }
    auto details = refresh_and_cache_details(access_token, data_dir, http, clock);
    if (details || details.error().kind != InstagramErrorKind::AuthorizationRequired)
        return details;
    if (auto deleted = store::delete_tokens(); !deleted)
        return std::unexpected(std::move(deleted.error()));
    return details;
}

Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = refresh_stored_tokens(*stored, http, clock); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    if (auto deleted = store::delete_tokens(); !deleted)
        return std::unexpected(std::move(deleted.error()));
    cloud::identity_map::clear_provider(data_dir, store::kProvider);
    if (auto cleared = cache::clear(data_dir); !cleared)
        return std::unexpected(types::other(std::move(cleared.error())));
    return {};
}

}  // namespace brindlecove::connectors::instagram::flow
