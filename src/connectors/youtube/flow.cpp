#include "connectors/youtube/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cloud/identity_map.hpp"
#include "cloud/identity_pairing.hpp"
#include "cloud/token_refresh.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "connectors/youtube/api.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/config.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/oauth.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::flow {

namespace broker = connectors::framework::broker;
namespace refresh = cloud::token_refresh;
namespace token_upkeep = connectors::framework::token_upkeep;
using types::TokenSet;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

bool refused(const YoutubeError& failure) {
    return failure.kind == YoutubeErrorKind::AuthorizationRequired;
}

YoutubeError other(std::string message) {
    return YoutubeError{YoutubeErrorKind::Other, std::move(message)};
}

// The channel sync, its cache written only while the generation `started` is current. For a
// sign-in's first read, `signed_in_over` points at the channel the cache named before the
// sign-in (none when it named none): the extras cache stays only when the new set reads that
// channel. Null for any other read.
Result<types::YoutubeChannelDetails> read_and_cache(
    std::uint64_t started, const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const std::optional<std::string>* signed_in_over = nullptr);

// What the desktop keeps of the account the connector's state belongs to, beside its token set:
// the identity-map pairing, the channel cache and the extras cache (lists, analytics).
// `Disconnect` removes all three (after the set); `SignIn` runs as a sign-in stores a set whose
// account is not read yet: the pairing becomes "not read yet" and the channel cache goes, while
// the extras wait for the first read to tell whether the account changed.
using connectors::framework::forget::Forget;
Result<void> forget_account(const std::filesystem::path& data_dir, Forget what) {
    return connectors::framework::forget::forget_account(
        data_dir, what,
        {.pairing = cloud::identity_pairing(store::kProvider),
         .derived = {&cache::clear},
         .extras = {&cache::clear_extras}},
        &other);
}

// Whether a sign-in's first read is still to tell whose channel the stored set reads: the
// pairing reads "not read yet". Callers hold the write lock.
bool first_read_due(const std::filesystem::path& data_dir) {
    return cloud::identity_map::lookup(data_dir, store::kProvider) == std::string();
}

const token_upkeep::Upkeep<YoutubeError>& upkeep() {
    static const token_upkeep::Upkeep<YoutubeError> value{
        .provider = store::kProvider,
        .generation = &sign_in_generation(),
        .other = &other,
        .ended = &types::not_connected,
        .refused = &refused,
        .service = "YouTube",
    };
    return value;
}

refresh::Connector<TokenSet, YoutubeError> renewal_hooks(std::uint64_t started,
                                                         const support::http::ClientFactory& http) {
    refresh::Connector<TokenSet, YoutubeError> hooks;
    hooks.provider = std::string(store::kProvider);
    hooks.from_cloud = [](const refresh::CloudRefreshedTokens& fresh, const TokenSet& stored) {
        return TokenSet{fresh.access_token,
                        fresh.refresh_token ? fresh.refresh_token : stored.refresh_token,
                        fresh.expires_at, stored.scope};
    };
    hooks.renew_locally = [&http](const TokenSet& stored) -> Result<TokenSet> {
        auto settings = config::load_config();
        if (!settings)
            return std::unexpected(std::move(settings.error()));
        return oauth::refresh_access_token(*settings, stored.refresh_token.value_or(""), http);
    };
    // A renewal that outlives a disconnect stores and deletes nothing, and one that a sign-in
    // overtook stores nothing over the sign-in's set.
    hooks.save = &store::save_tokens;
    hooks.in_generation = [started](const auto& write) {
        return token_upkeep::write_if_current(upkeep(), started, write);
    };
    hooks.gone = [started] { return token_upkeep::generation_gone(upkeep(), started); };
    hooks.service = "YouTube";
    hooks.load = &store::load_tokens;
    hooks.authorization_required = [](std::string message) {
        return YoutubeError{YoutubeErrorKind::AuthorizationRequired, std::move(message)};
    };
    hooks.is_authorization_required = [](const YoutubeError& error) {
        return error.kind == YoutubeErrorKind::AuthorizationRequired;
    };
    hooks.other = &other;
    hooks.expires_at = [](const TokenSet& tokens) { return tokens.expires_at; };
    hooks.has_refresh_token = [](const TokenSet& tokens) {
        return tokens.refresh_token.has_value();
    };
    hooks.no_refresh_token_message = std::string(types::messages::kNoRefreshToken);
    return hooks;
}

Result<TokenSet> renew(std::uint64_t started, const TokenSet& stored,
                       const support::http::ClientFactory& http) {
    return refresh::refresh_cloud_first(renewal_hooks(started, http),
                                        config::local_secret_present(), stored, http);
}

// The upkeep steps over the stored YouTube set, for a flow that started in generation `started`.
token_upkeep::Steps<TokenSet, YoutubeError> steps(std::uint64_t started,
                                                  const support::http::ClientFactory& http) {
    return {
        .load = [] { return store::load_tokens(); },
        .not_connected = [] { return types::not_connected(); },
        .renew = [started, &http](const TokenSet& stored) { return renew(started, stored, http); }};
}

}  // namespace

connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation>();
}

Result<void> write_in_generation(std::uint64_t started,
                                 const std::function<Result<void>()>& write) {
    return token_upkeep::write_if_current(upkeep(), started, write);
}

std::optional<types::YoutubeExtrasCache> servable_extras(std::uint64_t started,
                                                         const std::filesystem::path& data_dir) {
    std::optional<types::YoutubeExtrasCache> extras;
    (void)sign_in_generation().write_in_generation(started, [&] {
        // A refused file serves nothing; its update then answers the refusal.
        if (!first_read_due(data_dir)) {
            if (auto loaded = cache::load_extras(data_dir))
                extras = std::move(*loaded);
        }
    });
    return extras;
}

std::int64_t now_unix(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

Result<types::YoutubeChannelDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                        const support::http::ClientFactory& http) {
    std::uint64_t started = sign_in_generation().current();
    auto brokered = broker::acquire_tokens_brokered(data_dir, store::kProvider, http);
    if (!brokered) {
        return std::unexpected(
            YoutubeError{broker::connector_kind<YoutubeErrorKind>(brokered.error().kind),
                         std::move(brokered.error().message), brokered.error().locked});
    }
    TokenSet tokens{std::move(brokered->access_token), std::move(brokered->refresh_token),
                    brokered->expires_at_unix, std::move(brokered->scope)};
    // Nothing of the account signed in before stays beside the new set: its pairing and its
    // channel go as the set is stored, its lists and analytics unless the first read finds the
    // same channel.
    std::optional<std::string> previous;
    Result<void> forgotten;
    if (auto saved = token_upkeep::save(upkeep(), started, tokens,
                                        [&] {
                                            // A refused cache names no channel: it goes.
                                            auto cached = cache::load(data_dir);
                                            if (cached && cached->details)
                                                previous = std::move(cached->details->channel_id);
                                            forgotten = forget_account(data_dir, Forget::SignIn);
                                        });
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    if (!forgotten)
        return std::unexpected(std::move(forgotten.error()));
    auto read = read_and_cache(started, tokens.access_token, data_dir, http, &previous);
    if (!read) {
        // The new set's account is not known: the old account's lists go too.
        (void)write_in_generation(started, [&]() -> Result<void> {
            if (auto cleared = cache::clear_extras(data_dir); !cleared)
                return std::unexpected(other(std::move(cleared.error())));
            return {};
        });
    }
    return read;
}

Result<TokenSet> refresh_stored_tokens(const TokenSet& stored,
                                       const support::http::ClientFactory& http) {
    return renew(sign_in_generation().current(), stored, http);
}

Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http) {
    return token_upkeep::ensure_valid_access_token(steps(sign_in_generation().current(), http),
                                                   now_unix());
}

Result<void> force_refresh(const support::http::ClientFactory& http) {
    return token_upkeep::force_refresh(steps(sign_in_generation().current(), http));
}

Result<types::YoutubeChannelDetails> refresh_and_cache_details(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http) {
    return read_and_cache(sign_in_generation().current(), access_token, data_dir, http);
}

namespace {

Result<types::YoutubeChannelDetails> read_and_cache(
    std::uint64_t started, const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http, const std::optional<std::string>* signed_in_over) {
    auto loaded = cache::load(data_dir);
    if (!loaded)
        return std::unexpected(other(std::move(loaded.error())));
    types::YoutubeCache cache = std::move(*loaded);

    // 1. The channel snippet, conditional only when there is a snapshot to fall back on.
    std::optional<std::string> channel_etag;
    if (cache.channel_etag && cache.details)
        channel_etag = cache.channel_etag;
    auto snippet = api::fetch_channel_snippet(access_token, channel_etag, http);
    if (!snippet)
        return std::unexpected(std::move(snippet.error()));
    types::YoutubeChannelDetails details;
    if (!*snippet) {
        if (!cache.details) {
            return std::unexpected(YoutubeError{
                YoutubeErrorKind::Network, std::string(types::messages::kNotModifiedWithoutCache)});
        }
        details = *cache.details;
    } else {
        api::ChannelSnippetData& data = **snippet;
        cache.channel_etag = std::move(data.etag);
        cache.uploads_playlist_id = std::move(data.uploads_playlist_id);
        details.channel_id = std::move(data.channel_id);
        details.title = std::move(data.title);
        details.description = std::move(data.description);
        details.custom_url = std::move(data.custom_url);
        details.thumbnail_url = std::move(data.thumbnail_url);
        details.published_at = std::move(data.published_at);
        if (cache.details)
            details.recent_videos = cache.details->recent_videos;
    }

    // 2. The channel statistics, every time.
    auto stats = api::fetch_channel_statistics(access_token, http);
    if (!stats)
        return std::unexpected(std::move(stats.error()));
    details.subscriber_count = stats->subscriber_count;
    details.video_count = stats->video_count;
    details.view_count = stats->view_count;

    if (cache.uploads_playlist_id) {
        // 3. The recent uploads, conditional only when there are videos to keep.
        std::optional<std::string> playlist_etag;
        if (cache.playlist_etag && !details.recent_videos.empty())
            playlist_etag = cache.playlist_etag;
        auto uploads = api::fetch_recent_uploads(access_token, *cache.uploads_playlist_id,
                                                 playlist_etag, http);
        if (!uploads)
            return std::unexpected(std::move(uploads.error()));
        if (*uploads) {
            details.recent_videos = std::move((*uploads)->videos);
            cache.playlist_etag = std::move((*uploads)->etag);
        }

        // 4. The statistics of those videos.
        std::vector<std::string> ids;
        ids.reserve(details.recent_videos.size());
        for (const auto& video : details.recent_videos)
            ids.push_back(video.video_id);
        auto video_stats = api::fetch_video_statistics(access_token, ids, http);
        if (!video_stats)
            return std::unexpected(std::move(video_stats.error()));
        for (auto& video : details.recent_videos) {
            auto found = video_stats->find(video.video_id);
            if (found == video_stats->end())
                continue;
            video.view_count = found->second.view_count;
            video.like_count = found->second.like_count;
            video.comment_count = found->second.comment_count;
        }
    }

    details.cached_at_unix = now_unix();
    cache.details = details;
    // The cache, and with it the pairing, only while the generation the sync started in is current.
    // The extras stay only when they are known to be this channel's: a sign-in's first read
    // finds the channel the cache named before it; any other read, unless a sign-in's first read
    // is still to be made (a sign-in that the program did not see to its end).
    auto written = token_upkeep::write_if_current(upkeep(), started, [&]() -> Result<void> {
        const bool extras_known = signed_in_over != nullptr ? *signed_in_over == details.channel_id
                                                            : !first_read_due(data_dir);
        if (!extras_known) {
            if (auto cleared = cache::clear_extras(data_dir); !cleared)
                return std::unexpected(other(std::move(cleared.error())));
        }
        if (auto saved = cache::save(data_dir, cache); !saved)
            return std::unexpected(other(std::move(saved.error())));
        return {};
    });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return details;
}

}  // namespace

Result<types::YoutubeChannelDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http) {
    const std::uint64_t started = sign_in_generation().current();
    auto tokens = token_upkeep::valid_tokens(steps(started, http), now_unix());
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return token_upkeep::forget_if_refused(
        upkeep(), started, *tokens, read_and_cache(started, tokens->access_token, data_dir, http));
}

Result<void> disconnect(const std::filesystem::path& data_dir) {
    return sign_in_generation().end_generation([&]() -> Result<void> {
        if (auto deleted = store::delete_tokens(); !deleted)
            return std::unexpected(std::move(deleted.error()));
        return forget_account(data_dir, Forget::Disconnect);
    });
}

Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    return forget_account(data_dir, Forget::Disconnect);
}

}  // namespace brindlecove::connectors::youtube::flow
