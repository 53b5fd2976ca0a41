#include "connectors/facebook/token_upkeep.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "cloud/token_refresh.hpp"
#include "connectors/facebook/config.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/oauth.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/user_store.hpp"
#include "runtime/logging/log.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::facebook::flow {

namespace refresh = cloud::token_refresh;
using types::FacebookError;
using types::FacebookErrorKind;
using types::FacebookTokenSet;

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connectors::facebook::token_upkeep";

// The renewal's hooks for a flow that started in sign-in generation `started`: the renewed set
// is saved, and a refused one deleted, only while that generation is current and the user token
// set is still the one renewed (a sign-in made meanwhile keeps its set).
refresh::Connector<FacebookTokenSet, FacebookError> renewal_hooks(
    std::uint64_t started, const support::http::ClientFactory& http, const support::Clock& clock) {
    refresh::Connector<FacebookTokenSet, FacebookError> hooks;
    hooks.provider = std::string(user_store::kProvider);
    // The cloud's refresh token, if any, has no use here: Facebook renews with the access token.
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh,
                          const FacebookTokenSet& stored) {
        return FacebookTokenSet{fresh.access_token, fresh.expires_at, stored.scope};
    };
    hooks.renew_locally =
        [&http, &clock](const FacebookTokenSet& stored) -> api::Result<FacebookTokenSet> {
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        return oauth::extend_token(*settings, stored.access_token, stored.scope, http, clock);
    };
    // With no pairing or cached user to name the account, Graph says whose the stored token is:
    // the cloud then renews that user or none.
    // A disconnect, a sign-in or the clearing cuts the question off: the renewal then answers at
    // once, and asks the cloud nothing for the ended generation. A token Graph refuses can name
    // no account any more: the renewal says how to get out.
    const auto refused = std::make_shared<std::atomic<bool>>(false);
    hooks.account_of = [&http, started,
                        refused](const FacebookTokenSet& tokens) -> std::optional<std::string> {
        const auto stop = sign_in_generation().stop_flag(started);
        auto identity = api::fetch_user_identity(tokens.access_token, http, stop.get());
        if (!identity) {
            refused->store(identity.error().kind == FacebookErrorKind::AuthorizationRequired);
            runtime::logging::info(kTarget, "Graph did not say whose the stored user token is",
                                   {{"reason", identity.error().message}});
            return std::nullopt;
        }
        return std::move(identity->id);
    };
    hooks.refused_when_asked = [refused] { return refused->load(); };
    hooks.save = &user_store::save_tokens;
    // The renewed set is saved, and a refused set deleted, only within the generation.
    hooks.in_generation = [started](const auto& write) {
        return write_in_generation(started, write);
    };
    hooks.gone = [started] { return generation_gone(started); };
    hooks.service = "Facebook";
    hooks.load = &user_store::load_tokens;
    hooks.authorization_required = [](std::string message) {
        return FacebookError{FacebookErrorKind::AuthorizationRequired, std::move(message)};
    };
    hooks.is_authorization_required = [](const FacebookError& error) {
        return error.kind == FacebookErrorKind::AuthorizationRequired;
    };
    hooks.other = [](std::string message) { return types::other(std::move(message)); };
    hooks.expires_at = [](const FacebookTokenSet& tokens) { return tokens.expires_at; };
    return hooks;
}

bool local_secret_present() {
    auto settings = config::load_config();
    return settings && settings->app_secret.has_value();
}

api::Result<FacebookTokenSet> stored_tokens() {
    auto loaded = user_store::load_tokens();
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (!*loaded)
        return std::unexpected(not_connected());
    return std::move(**loaded);
}

api::Result<FacebookTokenSet> renew(std::uint64_t started, const FacebookTokenSet& stored,
                                    const support::http::ClientFactory& http,
                                    const support::Clock& clock) {
    return refresh::refresh_cloud_first(renewal_hooks(started, http, clock), local_secret_present(),
                                        stored, http);
}

}  // namespace

FacebookError not_connected() {
    return {FacebookErrorKind::NotConnected, std::string(kNoSession)};
}

std::string requested_scope() {
    return "public_profile,business_management,pages_show_list,pages_read_engagement,"
           "pages_read_user_content,pages_manage_posts";
}

api::Result<FacebookTokenSet> refresh_stored_tokens(const FacebookTokenSet& stored,
                                                    const support::http::ClientFactory& http,
                                                    const support::Clock& clock) {
    return renew(sign_in_generation().current(), stored, http, clock);
}

bool usable_unchanged(std::int64_t expires_at, const support::Clock& clock) {
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    return now < support::time::saturating_sub(expires_at, kRenewalWindowSeconds);
}

api::Result<FacebookTokenSet> valid_tokens(const support::http::ClientFactory& http,
                                           const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (usable_unchanged(stored->expires_at, clock))
        return stored;
    return renew(started, *stored, http, clock);
}

api::Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http,
                                                   const support::Clock& clock) {
    auto tokens = valid_tokens(http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return std::move(tokens->access_token);
}

api::Result<void> force_refresh(const support::http::ClientFactory& http,
                                const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto user = user_store::load_tokens();
    auto page = store::load_page_token();
    if (user && !*user && page && *page)
        return {};
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = renew(started, *stored, http, clock); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

}  // namespace brindlecove::connectors::facebook::flow
