#pragma once

// The YouTube connector's sign-in, token upkeep and channel sync, called by the YouTube
// commands and the connector adapter. Every operation blocks its worker thread; `http` makes
// the clients of every request (the cloud's and Google's).
//
// The connector's local writes (the token set, the channel cache and with it the identity-map
// pairing) belong to a sign-in generation: every write of a flow runs under the connector's
// write lock and only while the generation the flow started in is current. A sign-in's save
// begins a new generation and a disconnect ends it, both under the same lock, so a flow that was
// still waiting on the network (a sync, the broker, a renewal, a list or analytics read) writes
// nothing afterwards: overtaken by a sign-in it still answers what it read, after a disconnect
// it answers NotConnected (see connectors/framework/token_upkeep.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::flow {

template <class T>
using Result = std::expected<T, types::YoutubeError>;

// The process's YouTube sign-in generation and its write lock.
connectors::framework::SignInGeneration& sign_in_generation();

// One local write of a flow that started in generation `started` (the extras cache of the lists
// and the analytics): run under the write lock while that generation is current, answering its
// result. Once a sign-in has begun a newer generation nothing runs and the answer is success (the
// flow answers what it read, unsaved); once the generation has ended nothing runs and the answer is
// NotConnected. `write` must not wait on the network.
Result<void> write_in_generation(std::uint64_t started, const std::function<Result<void>()>& write);

// The extras cache as a list or the analytics that started in generation `started` may serve
// it, read under the write lock: none while a sign-in's first read has yet to tell whether the
// new set reads the channel the extras belong to (the identity-map pairing reads "not read
// yet"), nor once that generation is no longer current.
std::optional<types::YoutubeExtrasCache> servable_extras(std::uint64_t started,
                                                         const std::filesystem::path& data_dir);

// The current time in whole Unix seconds; 0 for a clock before 1970.
std::int64_t now_unix(const support::Clock& clock = support::system_clock());

// Sign-in through the cloud's broker, then the first channel sync. The brokered set is stored
// as the cloud gives it; a failing first sync leaves it stored. The step that stores it marks
// the identity-map pairing "not read yet" and removes the channel cache; the extras cache stays
// only when the first sync reads the channel the cache named before. Callers hold the sign-in
// slot. Until that first sync has read the channel, the lists and the analytics serve nothing
// from the extras cache.
Result<types::YoutubeChannelDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                        const support::http::ClientFactory& http);

// Renews `stored` cloud first (a local renewal only with GOOGLE_YOUTUBE_CLIENT_SECRET); the
// renewed set is already stored.
Result<types::TokenSet> refresh_stored_tokens(const types::TokenSet& stored,
                                              const support::http::ClientFactory& http);

// The access token to use: the stored one while now is before its expiry, else renewed.
// NotConnected when nothing is stored.
Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http);

// Renews the stored set whatever its expiry.
Result<void> force_refresh(const support::http::ClientFactory& http);

// The channel sync: snippet, statistics, uploads and their statistics (conditional on the
// cached ETags), then the cache written whole. A failed sync writes nothing. A sync made while a
// sign-in's first read was still due (the program ended before it) removes the extras cache
// with it.
Result<types::YoutubeChannelDetails> refresh_and_cache_details(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http);

// Token upkeep, then the channel sync; when Google refuses the token the stored set is
// deleted.
Result<types::YoutubeChannelDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// Forgets the sign-in locally, in this order: the stored set, the identity-map pairing, the
// channel cache, the extras cache. The first failure ends it (Other with that step's message).
// Nothing is revoked at Google or the cloud.
Result<void> disconnect(const std::filesystem::path& data_dir);

// The connector's fresh start, as its disconnect runs it after removing the set: forgets what the
// desktop keeps of the account the connector's state belongs to, beside its token set (the
// identity-map pairing, the channel cache and the extras cache). The caller runs it under the
// connector's write lock, in the step that stores a set of another account.
Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::youtube::flow
