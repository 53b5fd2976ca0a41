/*
 * Answers one page of a YouTube list, either from the first page kept in the extras cache or from
 * a fresh request. The public functions differ only in the cache member and API call they hand to
 * one shared template, which holds the whole sequence: note the generation, get a token, try the
 * cache, fetch, save. The cache file is shared with other calls, so its reads and writes go
 * through the generation checks of the flow.
 */
#include "connectors/youtube/lists.hpp"

#include <cstdint>
#include <utility>

#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/lists_api.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::youtube::flow {

using types::YoutubeCachedPage;
using types::YoutubeError;
using types::YoutubeErrorKind;
using types::YoutubeExtrasCache;
using types::YoutubePage;

namespace {

// Points to the member of the extras cache that holds the first page of one list, so the template
// can read and replace that member without knowing which list it serves.
template <class T>
using Slot = std::optional<YoutubeCachedPage<T>> YoutubeExtrasCache::*;

template <class T>
using Fetch = PageResult<T> (*)(std::string_view, const std::optional<std::string>&,
                                const support::http::ClientFactory&);

template <class T>
PageResult<T> page_operation(const std::filesystem::path& data_dir,
                             const std::optional<std::string>& page_token, Slot<T> slot,
                             Fetch<T> fetch, const support::http::ClientFactory& http,
                             const support::Clock& clock) {
    // Taken before the token, since getting one may wait on a renewal. Read any later, it could
    // name a sign-in that began during that wait, and a page fetched with the older token would be
    // saved under it.
    const std::uint64_t started = sign_in_generation().current();
    auto token = ensure_valid_access_token(http);
    if (!token)
        return std::unexpected(std::move(token.error()));
    // Only first pages are cached; a continuation page is fetched each time and leaves the cache
    // as it is.
    if (page_token)
        return fetch(*token, page_token, http);

    // Extras that may not be served become an empty record, whose unset slot leads to the fetch
    // below.
    const YoutubeExtrasCache extras =
        servable_extras(started, data_dir).value_or(YoutubeExtrasCache{});
    if (const auto& cached = extras.*slot) {
        // With a page cached at 1000 and a clock at 1060 the age is 60. A clock set back to 900
        // gives -100, which also counts as within the lifetime; an age equal to the lifetime
        // fetches again.
        const std::int64_t age =
            support::time::saturating_sub(now_unix(clock), cached->cached_at_unix);
        if (age < kFirstPageLifetimeSecs)
            return cached->page;
    }

    auto page = fetch(*token, std::nullopt, http);
    if (!page)
        return page;
    // Read once the answer is here, so neither the request's duration nor a wait for the write
    // lock shifts the page's age.
    const std::int64_t arrived = now_unix(clock);
    // The file is read again under its lock, so a member another call saved meanwhile stays;
    // a sign-in or a disconnect meanwhile has moved the generation on, and nothing is saved.
    auto saved = write_in_generation(started, [&]() -> Result<void> {
        auto updated = cache::update_extras(data_dir, [&](YoutubeExtrasCache& current) {
            // Replaces this list's slot alone; the page is copied because it is still returned
            // below.
            current.*slot = YoutubeCachedPage<T>{*page, arrived};
        });
        if (!updated)
            return std::unexpected(
                YoutubeError{YoutubeErrorKind::Other, std::move(updated.error())});
        return {};
    });
    // A page that was fetched but could not be saved answers the error instead. A newer sign-in
    // counts as success, so the page is still returned then, while an ended generation gives
    // NotConnected.
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return page;
}

}  // namespace

// The record type ties the slot to the fetch: pairing it with another list's member or API call
// would not compile.
PageResult<types::YoutubePlaylist> get_playlists(const std::filesystem::path& data_dir,
                                                 const std::optional<std::string>& page_token,
                                                 const support::http::ClientFactory& http,
                                                 const support::Clock& clock) {
    return page_operation<types::YoutubePlaylist>(data_dir, page_token,
                                                  &YoutubeExtrasCache::playlists_first_page,
                                                  &api::fetch_playlists, http, clock);
}

PageResult<types::YoutubeLikedVideo> get_liked_videos(const std::filesystem::path& data_dir,
                                                      const std::optional<std::string>& page_token,
                                                      const support::http::ClientFactory& http,
                                                      const support::Clock& clock) {
    return page_operation<types::YoutubeLikedVideo>(data_dir, page_token,
                                                    &YoutubeExtrasCache::liked_videos_first_page,
                                                    &api::fetch_liked_videos, http, clock);
}

PageResult<types::YoutubeSubscription> get_subscriptions(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    return page_operation<types::YoutubeSubscription>(data_dir, page_token,
                                                      &YoutubeExtrasCache::subscriptions_first_page,
                                                      &api::fetch_subscriptions, http, clock);
}

PageResult<types::YoutubeActivityItem> get_subscription_activity(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    return page_operation<types::YoutubeActivityItem>(
        data_dir, page_token, &YoutubeExtrasCache::subscription_activity_first_page,
        &api::fetch_subscription_activity, http, clock);
}

}  // namespace brindlecove::connectors::youtube::flow
