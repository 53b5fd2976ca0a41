// Token upkeep and the channel sync over an in-memory secret store and a loopback TLS stand-in
// for Google. The cloud is not reachable here (start-up never ran, so every cloud renewal
// answers no_session): renewals take the local path or ask the user to reconnect. A sync or a
// renewal that a disconnect overtook writes nothing back.

#include "connectors/youtube/flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/identity_map.hpp"
#include "connectors/youtube/cache.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube::flow {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using testing::CannedResponse;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::TempDir;
using types::TokenSet;
using types::YoutubeError;
using types::YoutubeErrorKind;

// The tests read and write the stored tokens under this service name without going through the
// flow, so it must be the name the flow itself uses.
constexpr const char* kService = "com.brindlecove.desktop.youtube";

// Whole seconds since the epoch, the unit in which a token set holds its expiry.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds the channel answer. etag_member goes in as raw text right after the opening brace, so it
// must be empty or one whole member with its trailing comma. Without uploads the contentDetails
// member is left out altogether.
std::string snippet_body(const std::string& etag_member, const std::string& title,
                         bool with_uploads = true) {
    return "{" + etag_member + R"("items":[{"id":"UC1","snippet":{"title":")" + title + R"("})" +
           (with_uploads ? R"(,"contentDetails":{"relatedPlaylists":{"uploads":"UU1"}})" : "") +
           "}]}";
}

// What the stand-in answers; a member set to a status answers that status instead.
struct Google {
    // The defaults describe one channel with two uploads. Counts are JSON strings here, while the
    // tests expect numbers, so each sync also goes through that conversion.
    std::string snippet = snippet_body(R"("etag":"c1",)", "T");
    std::string statistics = R"({"items":[{"statistics":{"subscriberCount":"10"}}]})";
    std::string uploads =
        R"({"etag":"p1","items":[{"snippet":{"title":"a"},"contentDetails":{"videoId":"v1"}},)"
        R"({"snippet":{"title":"b"},"contentDetails":{"videoId":"v2"}}]})";
    // v2 has no commentCount, which must read as an absent value and not as 0.
    std::string videos =
        R"({"items":[{"id":"v1","statistics":{"viewCount":"5","likeCount":"1","commentCount":"2"}},)"
        R"({"id":"v2","statistics":{"viewCount":"6","likeCount":"3"}}]})";
    std::optional<int> statistics_status;
    std::optional<int> snippet_status;
};

// Each test runs the flow against its own secret store, server and directory. services_ is
// declared before secrets_, from which it is built, so it is filled in SetUp and emptied in
// TearDown to keep its life within that of the members it depends on.
class YoutubeFlowTest : public ::testing::Test {
  protected:
    std::optional<runtime::ScopedServices> services_;

    void SetUp() override {
        // The flow and the tests share this one backend, so what a test stores is what the flow
        // finds, and the reverse. The environment belongs to the whole process, hence the explicit
        // start below with a client id and no secret.
        services_.emplace(runtime::Services{.secrets = secrets_});
        ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", "client", 1);
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_SECRET");
        ::unsetenv("YOUTUBE_OAUTH_REDIRECT_PORT");
        // Both channel requests use one path and are told apart by the start of their query. The
        // statistics branch never answers 304 from an etag, while the snippet branch does so
        // through not_modified.
        server_.on("GET", "/youtube/v3/channels", [this](const RecordedRequest& r) {
            // The same mutex is taken by google(), so an answer is never read while a test is
            // changing it.
            std::lock_guard lock(mutex_);
            if (r.query().starts_with("part=statistics")) {
                if (google_.statistics_status)
                    return CannedResponse{.status = *google_.statistics_status};
                return CannedResponse{.body = google_.statistics};
            }
            if (google_.snippet_status)
                return CannedResponse{.status = *google_.snippet_status};
            return not_modified(r, google_.snippet);
        });
        server_.on("GET", "/youtube/v3/playlistItems", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            return not_modified(r, google_.uploads);
        });
        server_.on("GET", "/youtube/v3/videos", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return CannedResponse{.body = google_.videos};
        });
    }
    // The services go first, while the backend they were given is still there. The variables are
    // removed so that a secret set in one test cannot turn the next test's renewal into a local
    // one.
    void TearDown() override {
        services_.reset();
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_ID");
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_SECRET");
    }

    // 304 when the request names the answer's own etag.
    static CannedResponse not_modified(const RecordedRequest& r, const std::string& body) {
        // The etag is taken from the answer's own body. With etag c1 in the body, a request naming
        // c1 gets a bare 304, while one naming another etag or none gets the whole body. A body
        // without an etag is always sent whole.
        auto answer = json::parse_json(body);
        if (answer && answer->contains("etag") &&
            r.header("If-None-Match") == (*answer)["etag"].get<std::string>())
            return CannedResponse{.status = 304};
        return CannedResponse{.body = body};
    }

    // The change runs under the lock, so it must only edit the answers. A request to the server
    // from inside it would wait for a handler that is itself waiting for this lock.
    template <class F>
    void google(F change) {
        std::lock_guard lock(mutex_);
        change(google_);
    }

    void store(const TokenSet& tokens) {
        secrets_->put(kService, "oauth_tokens", json::to_text(tokens));
    }
    // nullopt means that there is no entry. An entry must hold a readable token set, because the
    // parsed result is dereferenced without a check.
    std::optional<TokenSet> stored() const {
        auto text = secrets_->get(kService, "oauth_tokens");
        if (!text)
            return std::nullopt;
        return *json::from_text<TokenSet>(*text);
    }

    // Path and If-None-Match of the Data API requests since the last call.
    std::vector<std::pair<std::string, std::optional<std::string>>> take_requests() {
        // seen_ marks how many requests were already handed out, so each call returns only the
        // newer ones. A test can call this and drop the result just to move the mark. Paths carry
        // no query, so the snippet and statistics requests show as the same path and differ only
        // by position and etag.
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        const auto all = server_.requests();
        for (std::size_t i = seen_; i < all.size(); ++i)
            out.emplace_back(all[i].path, all[i].header("If-None-Match"));
        seen_ = all.size();
        return out;
    }

    // The raw text lets a test show that a failed sync left every byte as it was.
    std::string cache_text() const {
        std::ifstream in(dir_ / "youtube_cache.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir_{"brindlecove-youtube-flow"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    FakeServer server_;
    // Made from server_, so it has to be declared after it.
    support::http::ClientFactory http_ = server_.client_factory();
    std::mutex mutex_;
    Google google_;
    std::size_t seen_ = 0;
};

using Requests = std::vector<std::pair<std::string, std::optional<std::string>>>;
const std::string kChannels = "/youtube/v3/channels";
const std::string kUploads = "/youtube/v3/playlistItems";
const std::string kVideos = "/youtube/v3/videos";

TEST_F(YoutubeFlowTest, NothingStoredIsNotConnectedAndAsksNobody) {
    const YoutubeError not_connected{YoutubeErrorKind::NotConnected,
                                     "No YouTube session is stored."};
    // All three entry points look for stored tokens before they use the network, which the request
    // count of zero confirms.
    EXPECT_EQ(ensure_valid_access_token(http_).error(), not_connected);
    EXPECT_EQ(force_refresh(http_).error(), not_connected);
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http_).error(), not_connected);
    EXPECT_EQ(server_.request_count(), 0u);

    // Valid JSON that lacks a required member is an error of its own. Reporting it as not
    // connected would hide that something is stored but cannot be read.
    secrets_->put(kService, "oauth_tokens", R"({"access_token":"a","expires_at":1})");
    auto unreadable = ensure_valid_access_token(http_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, YoutubeErrorKind::Other);
    EXPECT_TRUE(unreadable.error().message.starts_with(
        "failed to parse stored tokens: missing field `scope`"))
        << unreadable.error().message;
}

TEST_F(YoutubeFlowTest, RenewalOnlyOnceTheExpiryIsReached) {
    // Five seconds are left and the token is returned as it is: the check itself renews nothing
    // ahead of time. The margin is already taken off when an expiry is stored, as the local
    // renewal test shows.
    store({"fresh", "r-fresh", now() + 5, "s"});
    EXPECT_EQ(ensure_valid_access_token(http_), "fresh");

    // Expired, no client secret and no cloud session: reconnect, the stored set stays.
    const TokenSet expired{"old", "r-expired", now(), "s"};
    // The expiry equals the current second, which already counts as expired: 5 seconds left was
    // enough above, 0 is not.
    store(expired);
    const YoutubeError reconnect{
        YoutubeErrorKind::AuthorizationRequired,
        "Reconnect required: the Brindlecove cloud could not refresh your youtube session (you "
        "are not signed in to Brindlecove on this device). Reconnect youtube to continue."};
    EXPECT_EQ(ensure_valid_access_token(http_).error(), reconnect);
    // Google has not refused the refresh token here, so the set is kept and a later renewal can
    // still use it.
    EXPECT_EQ(stored(), expired);
    EXPECT_EQ(server_.request_count(), 0u);

    // The same without a usable client id: the renewal still runs, without a secret.
    ::unsetenv("GOOGLE_YOUTUBE_CLIENT_ID");
    EXPECT_EQ(force_refresh(http_).error(), reconnect);
}

TEST_F(YoutubeFlowTest, LocalRenewalWithTheClientSecret) {
    ::setenv("GOOGLE_YOUTUBE_CLIENT_SECRET", "secret", 1);
    // Registering the same method and path again replaces the earlier answer. The tests rely on
    // this to change what the token endpoint says from step to step.
    server_.on("POST", "/token",
               CannedResponse{.body = R"({"access_token":"renewed","expires_in":3600})"});
    // An expiry of 1000 lies decades in the past, so the ordinary call has to renew without being
    // forced.
    store({"old", "r-local", 1000, "kept scope?"});
    auto token = ensure_valid_access_token(http_);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "renewed");
    const auto renewed = stored();
    ASSERT_TRUE(renewed);
    // The answer names no new refresh token, so the old one must be carried over. Without that the
    // next renewal would have nothing to send.
    EXPECT_EQ(renewed->refresh_token, "r-local");
    // The stored expiry is one minute earlier than Google's: 3600 - 60 = 3540 seconds from now.
    // The tolerance of 5 covers the time that passes between the renewal and this check.
    EXPECT_NEAR(static_cast<double>(renewed->expires_at), static_cast<double>(now() + 3540), 5);
    EXPECT_TRUE(server_.requests().back().body.ends_with("&client_secret=secret"));

    // Google no longer accepts the refresh token: the sign-in is forgotten.
    server_.on("POST", "/token",
               CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"});
    store({"old", "r-revoked", 1000, "s"});
    EXPECT_EQ(force_refresh(http_).error(),
              (YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                            "Your Google authorization has expired or was revoked. Please "
                            "reconnect."}));
    EXPECT_EQ(stored(), std::nullopt);

    // Google fails otherwise: the stored set stays.
    server_.on("POST", "/token", CannedResponse{.status = 503});
    const TokenSet kept{"old", "r-kept", 1000, "s"};
    store(kept);
    // A 503 says nothing about the refresh token, so unlike invalid_grant it must not cost the
    // user the sign-in.
    EXPECT_EQ(force_refresh(http_).error().kind, YoutubeErrorKind::Network);
    EXPECT_EQ(stored(), kept);

    // Nothing to renew with: forgotten without asking Google.
    const std::size_t asked = server_.request_count();
    // Without a refresh token no later attempt could succeed either, so the set is deleted at once
    // and the request count stays where it was.
    store({"old", std::nullopt, 1000, "s"});
    EXPECT_EQ(force_refresh(http_).error(),
              (YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                            "Your YouTube session expired and cannot be refreshed. Please "
                            "reconnect."}));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(server_.request_count(), asked);
}

TEST_F(YoutubeFlowTest, SyncsAreConditionalOnTheCachedEtags) {
    auto first = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_TRUE(first) << first.error().message;
    // The order of a full sync: channel snippet, channel statistics, uploads playlist, then video
    // statistics. The later steps depend on earlier ones, as the snippet names the playlist and
    // the playlist names the videos.
    EXPECT_EQ(take_requests(), (Requests{{kChannels, std::nullopt},
                                         {kChannels, std::nullopt},
                                         {kUploads, std::nullopt},
                                         {kVideos, std::nullopt}}));
    EXPECT_EQ(first->subscriber_count, 10u);
    ASSERT_EQ(first->recent_videos.size(), 2u);
    EXPECT_EQ(first->recent_videos[1].like_count, 3u);
    EXPECT_EQ(first->recent_videos[1].comment_count, std::nullopt);
    // A sync also records which channel this device is connected to, apart from the cache file.
    // Disconnecting has to remove both.
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), "UC1");
    const auto cache = cache::load(dir_.path()).value();
    EXPECT_EQ(cache.channel_etag, "c1");
    EXPECT_EQ(cache.uploads_playlist_id, "UU1");
    EXPECT_EQ(cache.playlist_etag, "p1");
    EXPECT_EQ(cache.details, *first);

    // Nothing changed: the cached snapshot with fresh statistics; v2 is not in the new
    // statistics answer and keeps its counts, v1's hidden like count becomes null.
    google([](Google& g) {
        g.statistics = R"({"items":[{"statistics":{"subscriberCount":"11"}}]})";
        g.videos = R"({"items":[{"id":"v1","statistics":{"viewCount":"50"}}]})";
    });
    auto second = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_TRUE(second) << second.error().message;
    // The snippet and the uploads carry the etags of the last sync and get a 304 each. Both
    // statistics requests carry none, so counts are fetched anew even when nothing else has
    // changed.
    EXPECT_EQ(take_requests(), (Requests{{kChannels, "c1"},
                                         {kChannels, std::nullopt},
                                         {kUploads, "p1"},
                                         {kVideos, std::nullopt}}));
    EXPECT_EQ(second->title, "T");
    EXPECT_EQ(second->subscriber_count, 11u);
    EXPECT_EQ(second->recent_videos[0].view_count, 50u);
    // A video that is in the answer takes all its counts from there: v1 goes from 1 like to none
    // known. A video missing from the answer is not touched, so v2 keeps its 6 views and 3 likes.
    EXPECT_EQ(second->recent_videos[0].like_count, std::nullopt);
    EXPECT_EQ(second->recent_videos[1], first->recent_videos[1]);
    // A 304 brings no new etag to store, so the ones in the cache have to be carried over.
    EXPECT_EQ(cache::load(dir_.path()).value().channel_etag, "c1");
    EXPECT_EQ(cache::load(dir_.path()).value().playlist_etag, "p1");

    // A changed channel without an etag: the next sync asks without one.
    google([](Google& g) { g.snippet = snippet_body("", "Renamed"); });
    // This request still names c1, but the answer has no etag to match and is sent whole.
    auto renamed = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "Renamed");
    EXPECT_EQ(renamed->recent_videos.size(), 2u);
    // The old etag must go along with the old details. If c1 stayed, a later 304 for c1 would
    // confirm the renamed snapshot, which it never described.
    EXPECT_EQ(cache::load(dir_.path()).value().channel_etag, std::nullopt);
    // Drops the requests of the renaming sync, so that front() below is the first request of the
    // sync that follows.
    take_requests();
    ASSERT_TRUE(refresh_and_cache_details("tok", dir_.path(), http_));
    EXPECT_EQ(take_requests().front(), std::pair(kChannels, std::optional<std::string>()));
}

TEST_F(YoutubeFlowTest, WithoutAnUploadsPlaylistTheRecentVideosStay) {
    ASSERT_TRUE(refresh_and_cache_details("tok", dir_.path(), http_));
    // The new etag c2 makes the request that names c1 receive the whole answer, which no longer
    // has an uploads playlist.
    google([](Google& g) { g.snippet = snippet_body(R"("etag":"c2",)", "T", false); });
    take_requests();
    auto synced = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_TRUE(synced);
    // With no playlist to ask for, the sync ends after the two channel requests. The known videos
    // are kept, but the playlist id is cleared from the cache.
    EXPECT_EQ(take_requests(), (Requests{{kChannels, "c1"}, {kChannels, std::nullopt}}));
    EXPECT_EQ(synced->recent_videos.size(), 2u);
    EXPECT_EQ(cache::load(dir_.path()).value().uploads_playlist_id, std::nullopt);
}

TEST_F(YoutubeFlowTest, EtagsAreSentOnlyWithSomethingToFallBackOn) {
    // A channel etag without details, a playlist etag without recent videos.
    std::ofstream(dir_ / "youtube_cache.json")
        << R"({"channel_etag":"c1","uploads_playlist_id":"UU1","playlist_etag":"p1","details":null})";
    // An empty playlist keeps the recent videos empty through both syncs. There are no video ids
    // to look up either, so each sync makes three requests and not four.
    google([](Google& g) { g.uploads = R"({"etag":"p1","items":[]})"; });
    ASSERT_TRUE(refresh_and_cache_details("tok", dir_.path(), http_));
    EXPECT_EQ(
        take_requests(),
        (Requests{{kChannels, std::nullopt}, {kChannels, std::nullopt}, {kUploads, std::nullopt}}));
    ASSERT_TRUE(refresh_and_cache_details("tok", dir_.path(), http_));
    // The first sync stored details, so c1 may now be sent. There are still no recent videos, so
    // p1 is held back: a 304 would leave the sync with nothing to show.
    EXPECT_EQ(take_requests(),
              (Requests{{kChannels, "c1"}, {kChannels, std::nullopt}, {kUploads, std::nullopt}}));
}

TEST_F(YoutubeFlowTest, AFailedSyncWritesNothing) {
    ASSERT_TRUE(refresh_and_cache_details("tok", dir_.path(), http_));
    const std::string before = cache_text();
    // The snippet request succeeds with changed data before the statistics fail. The cache text
    // staying the same shows that results are gathered first and written only once the whole sync
    // has succeeded.
    google([](Google& g) {
        g.snippet = snippet_body(R"("etag":"c2",)", "Changed");
        g.statistics_status = 500;
    });
    auto failed = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "YouTube Data API request failed with status 500 Internal Server Error");
    EXPECT_EQ(cache_text(), before);

    // A 304 with no snapshot to fall back on ends the sync with an error.
    std::ofstream(dir_ / "youtube_cache.json") << "{}";
    // Forces a 304 although the request named no etag, since the cache was just emptied. The sync
    // must not treat that as an unchanged snapshot.
    google([](Google& g) { g.snippet_status = 304; });
    auto odd = refresh_and_cache_details("tok", dir_.path(), http_);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind, YoutubeErrorKind::Network);
}

TEST_F(YoutubeFlowTest, GoogleRefusingTheSyncForgetsTheSignIn) {
    // An hour of validity keeps renewal out of this test, so the token is sent exactly as stored.
    store({"tok", "r-refused", now() + 3600, "s"});
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir_.path(), http_));
    EXPECT_EQ(server_.requests().front().header("Authorization"), "Bearer tok");

    google([](Google& g) { g.snippet_status = 403; });
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http_).error(),
              (YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                            "YouTube access was denied. Please reconnect."}));
    EXPECT_EQ(stored(), std::nullopt);
    // Being refused removes the sign-in but not the cached channel details. Removing those too is
    // left to a disconnect.
    EXPECT_TRUE(cache::load(dir_.path()).value().details.has_value());

    // Other failures keep it; a deletion that fails is reported instead.
    store({"tok", "r-refused", now() + 3600, "s"});
    // 429 is about the rate and not the permission, so it is reported as such and the sign-in
    // stays.
    google([](Google& g) { g.snippet_status = 429; });
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http_).error().kind,
              YoutubeErrorKind::RateLimited);
    EXPECT_TRUE(stored().has_value());
    google([](Google& g) { g.snippet_status = 401; });
    // The 401 calls for deleting the sign-in, and that deletion now fails. The caller gets the
    // deletion error and not the usual request to reconnect, since the tokens are still stored.
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto undeleted = fetch_full_details_with_valid_token(dir_.path(), http_);
    ASSERT_FALSE(undeleted);
    EXPECT_EQ(undeleted.error().kind, YoutubeErrorKind::Other);
    EXPECT_TRUE(undeleted.error().message.starts_with("secure storage delete failed: "))
        << undeleted.error().message;
}

TEST_F(YoutubeFlowTest, DisconnectForgetsEverythingLocallyInOrder) {
    store({"tok", "r", now() + 3600, "s"});
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir_.path(), http_));
    // An entry of another platform in the same map, which a YouTube disconnect has to leave alone.
    cloud::identity_map::record(dir_.path(), "tiktok", "tt-1");
    std::ofstream(dir_ / "youtube_extras_cache.json") << "{}";

    ASSERT_TRUE(disconnect(dir_.path()));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), std::nullopt);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "tiktok"), "tt-1");
    EXPECT_FALSE(fs::exists(dir_ / "youtube_cache.json"));
    EXPECT_FALSE(fs::exists(dir_ / "youtube_extras_cache.json"));
    // With nothing left to remove, a second disconnect still succeeds.
    EXPECT_TRUE(disconnect(dir_.path()));

    // A failed deletion stops before anything else is removed.
    std::ofstream(dir_ / "youtube_cache.json") << "{}";
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    // The secret is deleted before the files. The cache file still being there proves that order,
    // and after such a failure the disconnect can be tried again as a whole.
    auto failed = disconnect(dir_.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, YoutubeErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "));
    EXPECT_TRUE(fs::exists(dir_ / "youtube_cache.json"));
}

TEST_F(YoutubeFlowTest, ASyncOrRenewalOvertakenByADisconnectWritesNothing) {
    const YoutubeError not_connected{YoutubeErrorKind::NotConnected,
                                     "No YouTube session is stored."};
    // In all four cases below, the disconnect runs inside the server's handler, so it falls
    // exactly between sending a request and using its answer. This also requires that the flow
    // holds no lock a disconnect needs while it waits for Google, or the two would block each
    // other.
    store({"tok", "r", now() + 3600, "s"});
    // The user disconnects while Google is still answering the video statistics.
    server_.on("GET", "/youtube/v3/videos", [this](const RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        return CannedResponse{.body = R"({"items":[]})"};
    });
    // All four requests were answered well, yet the result is NotConnected. The sync has to look
    // at the stored sign-in again before it writes, otherwise it would bring back the cache and
    // the identity entry that the disconnect removed.
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http_).error(), not_connected);
    EXPECT_FALSE(fs::exists(dir_ / "youtube_cache.json"));
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);

    // A refusal that arrives after a disconnect and a new sign-in deletes nothing.
    const TokenSet signed_in_again{"new", "r-new", now() + 3600, "s"};
    store({"old", "r-old", now() + 3600, "s"});
    // By the time the 401 arrives, the store holds tokens other than the ones it was given for.
    // Checking only that something is stored would not be enough: the flow has to notice that the
    // sign-in is a different one.
    server_.on("GET", "/youtube/v3/channels", [&](const RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        store(signed_in_again);
        return CannedResponse{.status = 401};
    });
    EXPECT_EQ(fetch_full_details_with_valid_token(dir_.path(), http_).error(), not_connected);
    EXPECT_EQ(stored(), signed_in_again);

    // A renewal overtaken by a disconnect stores nothing.
    ::setenv("GOOGLE_YOUTUBE_CLIENT_SECRET", "secret", 1);
    server_.on("POST", "/token", [this](const RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        return CannedResponse{.body = R"({"access_token":"renewed","expires_in":3600})"};
    });
    // The client secret set above sends this renewal down the local path, which is what reaches
    // the handler on the token endpoint.
    store({"old", "r-local", 1000, "s"});
    EXPECT_EQ(force_refresh(http_).error(), not_connected);
    // Storing the renewed token here would sign the user in again after they had disconnected.
    EXPECT_EQ(stored(), std::nullopt);

    // Google refusing a renewal that outlived a disconnect and a new sign-in deletes nothing.
    server_.on("POST", "/token", [&](const RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        store(signed_in_again);
        return CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"};
    });
    store({"old", "r-refused", 1000, "s"});
    // invalid_grant normally deletes the stored set, as in the local renewal test. Here it
    // concerns r-refused, while r-new is what is stored, so nothing may be deleted.
    EXPECT_EQ(force_refresh(http_).error(), not_connected);
    EXPECT_EQ(stored(), signed_in_again);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::flow
