#include "connectors/tiktok/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cloud/identity_pairing.hpp"
#include "cloud/token_refresh.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/token_store.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/tiktok/api.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/config.hpp"
#include "connectors/tiktok/oauth.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"
#include "connectors/tiktok/store.hpp"

namespace brindlecove::connectors::tiktok::flow {

namespace broker = connectors::framework::broker;
namespace refresh = cloud::token_refresh;
namespace token_upkeep = connectors::framework::token_upkeep;
using types::TikTokAccountDetails;
using types::TikTokError;
using types::TikTokErrorKind;
using types::TikTokTokenSet;

namespace {

std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

bool refused(const TikTokError& failure) {
    return failure.kind == TikTokErrorKind::AuthorizationRequired;
}

const token_upkeep::Upkeep<TikTokError>& upkeep() {
    static const token_upkeep::Upkeep<TikTokError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "TikTok",
    };
    return value;
}

Result<TikTokTokenSet> stored_tokens() {
    return token_upkeep::stored_tokens(token_upkeep::Steps<TikTokTokenSet, TikTokError>{
        .load = [] { return store::load_tokens(); }, .not_connected = &types::not_connected});
}

refresh::Connector<TikTokTokenSet, TikTokError> renewal_hooks(
    std::uint64_t started, const support::http::ClientFactory& http, const support::Clock& clock) {
    auto hooks =
        refresh::store_hooks(store::kProvider, &store::load_tokens, &store::save_tokens,
                             TikTokErrorKind::AuthorizationRequired, TikTokErrorKind::Other);
    // A renewal that outlives a disconnect stores and deletes nothing, and one that a sign-in
    // overtook stores nothing over the sign-in's set.
    hooks.in_generation = [started](const auto& write) {
        return token_upkeep::write_if_current(upkeep(), started, write);
    };
    hooks.gone = [started] { return token_upkeep::generation_gone(upkeep(), started); };
    hooks.service = "TikTok";
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh,
                          const TikTokTokenSet& stored) {
        return TikTokTokenSet{fresh.access_token,
                              fresh.refresh_token ? fresh.refresh_token : stored.refresh_token,
                              fresh.expires_at, stored.scope, stored.open_id};
    };
    // The account TikTok named in a token answer, kept with the set: it names the account to
    // the cloud while no read of it has paired it yet.
    hooks.account_of = [](const TikTokTokenSet& tokens) { return tokens.open_id; };
    hooks.renew_locally = [&http, &clock](const TikTokTokenSet& stored) -> Result<TikTokTokenSet> {
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        auto renewed = oauth::refresh_access_token(*settings, stored.refresh_token.value_or(""),
                                                   stored.scope, http, clock);
        if (renewed && !renewed->open_id)
            renewed->open_id = stored.open_id;
        return renewed;
    };
    hooks.has_refresh_token = [](const TikTokTokenSet& tokens) {
        return tokens.refresh_token.has_value();
    };
    hooks.no_refresh_token_message = std::string(types::messages::kNoRefreshToken);
    return hooks;
}

Result<TikTokTokenSet> renew(std::uint64_t started, const TikTokTokenSet& stored,
                             const support::http::ClientFactory& http,
                             const support::Clock& clock) {
    return refresh::refresh_cloud_first(renewal_hooks(started, http, clock),
                                        config::local_secret_present(), stored, http);
}

// The stored set while it has not expired, else the renewed one.
Result<TikTokTokenSet> valid_tokens(std::uint64_t started, const support::http::ClientFactory& http,
                                    const support::Clock& clock) {
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (now_unix(clock) < stored->expires_at)
        return stored;
    return renew(started, *stored, http, clock);
}

Result<TikTokAccountDetails> read_and_cache(std::uint64_t started, std::string_view access_token,
                                            const std::filesystem::path& data_dir,
                                            const support::http::ClientFactory& http,
                                            const support::Clock& clock) {
    auto profile = api::fetch_profile(access_token, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    auto videos = api::fetch_recent_videos(access_token, http);
    if (!videos)
        return std::unexpected(std::move(videos.error()));
    TikTokAccountDetails details{.profile = std::move(*profile),
                                 .recent_videos = std::move(*videos),
                                 .cached_at_unix = now_unix(clock)};
    auto written = token_upkeep::write_if_current(
        upkeep(), started, [&]() -> std::expected<void, TikTokError> {
            if (auto saved = cache::save(data_dir, types::TikTokCache{details}); !saved)
                return std::unexpected(types::other(std::move(saved.error())));
            return {};
        });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return details;
}

// What the desktop keeps of the account the connector's state belongs to, beside its token set:
// the identity-map pairing and the account cache. The disconnect clears the pairing; a sign-in,
// storing a set whose account is not read yet, marks it so (its first read pairs the account).
using connectors::framework::forget::Forget;
Result<void> forget_account(const std::filesystem::path& data_dir, Forget what) {
    return connectors::framework::forget::forget_account(
        data_dir, what,
        {.pairing = cloud::identity_pairing(store::kProvider), .derived = {&cache::clear}},
        &types::other);
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation>();
}

Result<void> save_sign_in(std::uint64_t& started, const TikTokTokenSet& tokens,
                          const std::filesystem::path& data_dir) {
    // Nothing of the account signed in before stays beside the new set: once the set is stored,
    // in the same step under the write lock, what the old account had running ends, as a
    // disconnect ends it. A sign-in that cannot store its set changes nothing that runs.
    Result<void> forgotten;
    std::function<void()> wait_for_runs;
    auto saved = token_upkeep::save(upkeep(), started, tokens, [&] {
        wait_for_runs = end_runs_for_account_change(commands::StopCause::SignIn);
        forgotten = forget_account(data_dir, Forget::SignIn);
    });
    if (wait_for_runs)
        wait_for_runs();
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return forgotten;
}

Result<TikTokAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                const support::http::ClientFactory& http,
                                                const support::Clock& clock) {
    std::uint64_t started = sign_in_generation().current();
    auto brokered = broker::acquire_tokens_brokered(data_dir, store::kProvider, http);
    if (!brokered) {
        return std::unexpected(types::TikTokError{broker::provider_kind(brokered.error().kind),
                                                  std::move(brokered.error().message),
                                                  brokered.error().locked});
    }
    TikTokTokenSet tokens{std::move(brokered->access_token), std::move(brokered->refresh_token),
                          brokered->expires_at_unix, std::move(brokered->scope)};
    if (auto saved = save_sign_in(started, tokens, data_dir); !saved)
        return std::unexpected(std::move(saved.error()));
    // A failing first read keeps the new sign-in: the user has only just granted it.
    return read_and_cache(started, tokens.access_token, data_dir, http, clock);
}

Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http,
                                              const support::Clock& clock) {
    auto tokens = valid_tokens(sign_in_generation().current(), http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return std::move(tokens->access_token);
}

Result<void> force_refresh(const support::http::ClientFactory& http, const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto stored = stored_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = renew(started, *stored, http, clock); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

Result<TikTokTokenSet> refresh_stored_tokens(const TikTokTokenSet& stored,
                                             const support::http::ClientFactory& http,
                                             const support::Clock& clock) {
    return renew(sign_in_generation().current(), stored, http, clock);
}

Result<TikTokAccountDetails> refresh_and_cache_details(std::string_view access_token,
                                                       const std::filesystem::path& data_dir,
                                                       const support::http::ClientFactory& http,
                                                       const support::Clock& clock) {
    return read_and_cache(sign_in_generation().current(), access_token, data_dir, http, clock);
}

Result<TikTokAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    const std::uint64_t started = sign_in_generation().current();
    auto tokens = valid_tokens(started, http, clock);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return token_upkeep::forget_if_refused(
        upkeep(), started, *tokens,
        read_and_cache(started, tokens->access_token, data_dir, http, clock));
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    std::vector<std::shared_ptr<commands::RunGate>> ended;
    auto result = sign_in_generation().end_generation([&]() -> Result<void> {
        // The publishing runs of the account end first: no chunk, request or job state of
        // theirs follows the disconnect.
        ended = commands::end_running_publish_runs();
        if (auto removed =
                connectors::framework::token_store::remove(store::kProvider, &types::other);
            !removed)
            return std::unexpected(std::move(removed.error()));
        return forget_account(data_dir, Forget::Disconnect);
    });
    // Outside the write lock: the requests those runs had under way are cut off; the disconnect
    // answers once they have ended, so none of them reaches TikTok afterwards.
    for (const auto& gate : ended)
        gate->wait_idle();
    return result;
}

std::function<void()> end_runs_for_account_change(commands::StopCause cause) {
    std::vector<std::shared_ptr<commands::RunGate>> ended =
        commands::end_running_publish_runs(cause);
    return [ended = std::move(ended)] {
        for (const auto& gate : ended)
            gate->wait_idle();
    };
}

std::function<void()> end_runs_for_pull() {
    return end_runs_for_account_change(commands::StopCause::CloudPull);
}

Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    return forget_account(data_dir, Forget::Disconnect);
}

}  // namespace brindlecove::connectors::tiktok::flow
