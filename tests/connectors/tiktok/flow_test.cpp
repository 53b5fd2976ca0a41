// The TikTok sync and token upkeep over an in-memory secret store and a loopback TLS stand-in
// for open.tiktokapis.com and the cloud: renewal once the expiry has passed, the cache and the
// pairing after each read, the stored set forgotten only when TikTok refuses it, and nothing
// written back by a sync that a disconnect overtook.

#include "connectors/tiktok/flow.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/framework/json_file.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"
#include "fixture.hpp"
#include "publishing/store.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok::flow {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using testing::kNow;
using testing::TikTokTest;
using types::TikTokError;
using types::TikTokErrorKind;

constexpr const char* kCloudTokens =
    R"({"tokens":[{"tokenKind":"access","token":"cloud-tok","expiresAtIso":"2040-01-01T00:00:00Z"}]})";

class TikTokFlowTest : public TikTokTest {
  protected:
    Result<types::TikTokAccountDetails> sync() {
        return fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    }
    std::string cache_text() const {
        return connectors::framework::json_file::read_text(dir_ / cache::kCacheFile)
            .value()
            .value_or("");
    }
    std::optional<std::string> paired() const {
        return cloud::identity_map::lookup(dir_.path(), "tiktok");
    }
};

TEST_F(TikTokFlowTest, ASyncReadsCachesAndPairs) {
    EXPECT_EQ(sync().error(), types::not_connected());
    EXPECT_EQ(server_.request_count(), 0u);

    store_tokens(kNow + 10);
    serve_account();
    auto details = sync();
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->profile.open_id, "OID1");
    EXPECT_EQ(details->recent_videos.size(), 2u);
    EXPECT_EQ(details->cached_at_unix, kNow);
    EXPECT_EQ(cache_text(), R"({"details":)" + support::json::to_text(*details) + "}");
    EXPECT_EQ(paired(), "OID1");
    EXPECT_EQ(server_.requests_to(testing::kCloudRefresh).size(), 0u);
    EXPECT_EQ(server_.request_count(), 2u);

    // A failed read leaves the cache as it was.
    const std::string before = cache_text();
    server_.on("POST", testing::kVideoList, CannedResponse{.status = 500});
    EXPECT_EQ(sync().error().kind, TikTokErrorKind::Network);
    EXPECT_EQ(cache_text(), before);
    EXPECT_TRUE(stored_tokens());
}

TEST_F(TikTokFlowTest, ATokenIsRenewedOnceItsExpiryIsReached) {
    serve_account();
    serve_cloud_refresh({.body = kCloudTokens});
    store_tokens(kNow);
    auto token = ensure_valid_access_token(http_, clock_);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "cloud-tok");
    EXPECT_EQ(server_.requests_to(testing::kCloudRefresh).size(), 1u);
    // The cloud's token and expiry, the stored refresh token and scope.
    EXPECT_EQ(stored_tokens(), (nlohmann::json{{"access_token", "cloud-tok"},
                                               {"refresh_token", "ref"},
                                               {"expires_at", 2208988740},
                                               {"scope", "user.info.basic,video.list"}}));
    ASSERT_TRUE(sync());
    EXPECT_EQ(server_.requests_to(testing::kUserInfo).back().header("Authorization"),
              "Bearer cloud-tok");
    EXPECT_EQ(server_.requests_to(testing::kToken).size(), 0u);
}

TEST_F(TikTokFlowTest, TheCloudsRefusalKeepsTheSetAndLocalRenewalNeedsTheSecret) {
    serve_cloud_refresh(CannedResponse{.status = 409});
    store_tokens(kNow - 1);
    EXPECT_EQ(sync().error(),
              (TikTokError{TikTokErrorKind::AuthorizationRequired,
                           "Reconnect required: the Brindlecove cloud could not refresh your "
                           "tiktok session (the provider no longer accepts the saved sign in). "
                           "Reconnect tiktok to continue."}));
    EXPECT_TRUE(stored_tokens());

    // The cloud unreachable: with the secret, TikTok's own grant; its invalid_grant forgets.
    server_.on("POST", testing::kCloudRefresh, CannedResponse{.status = 503});
    ::setenv("TIKTOK_CLIENT_SECRET", "sec", 1);
    server_.on("POST", testing::kToken,
               {.status = 400, .body = R"({"error":{"code":"invalid_grant"}})"});
    EXPECT_EQ(force_refresh(http_, clock_).error(),
              (TikTokError{TikTokErrorKind::AuthorizationRequired,
                           std::string(types::messages::kTokenRejected)}));
    EXPECT_FALSE(stored_tokens());

    // A set without a refresh token cannot be renewed locally and is forgotten.
    store_tokens(kNow - 1, std::nullopt);
    EXPECT_EQ(force_refresh(http_, clock_).error(),
              (TikTokError{TikTokErrorKind::AuthorizationRequired,
                           std::string(types::messages::kNoRefreshToken)}));
    EXPECT_FALSE(stored_tokens());
    EXPECT_EQ(server_.requests_to(testing::kToken).size(), 1u);

    // A renewed set is stored with the 60-second margin.
    store_tokens(kNow - 1);
    server_.on("POST", testing::kToken,
               {.body = R"({"access_token":"local","expires_in":3600,"refresh_token":"r2"})"});
    ASSERT_TRUE(force_refresh(http_, clock_));
    EXPECT_EQ(stored_tokens(), (nlohmann::json{{"access_token", "local"},
                                               {"refresh_token", "r2"},
                                               {"expires_at", kNow + 3540},
                                               {"scope", "user.info.basic,video.list"}}));
}

TEST_F(TikTokFlowTest, TikToksRefusalForgetsOnlyTheToken) {
    store_tokens(kNow + 100);
    serve_account();
    ASSERT_TRUE(sync());
    const std::string cached = cache_text();
    server_.on("GET", testing::kUserInfo, CannedResponse{.status = 401});
    EXPECT_EQ(sync().error(), (TikTokError{TikTokErrorKind::AuthorizationRequired,
                                           std::string(types::messages::kAccessDenied)}));
    EXPECT_FALSE(stored_tokens());
    EXPECT_EQ(cache_text(), cached);
    EXPECT_EQ(paired(), "OID1");

    // A refusal whose deletion fails answers the deletion's failure.
    store_tokens(kNow + 100);
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = sync();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, TikTokErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "))
        << failed.error().message;
}

TEST_F(TikTokFlowTest, ACacheThatCannotBeWrittenFailsTheSyncAndPairsNothing) {
    store_tokens(kNow + 100);
    serve_account();
    fs::create_directories(dir_ / cache::kCacheFile / "blocked");
    auto failed = sync();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, TikTokErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("failed to write cache file: "))
        << failed.error().message;
    EXPECT_EQ(paired(), std::nullopt);
    EXPECT_TRUE(stored_tokens());
}

TEST_F(TikTokFlowTest, DisconnectForgetsTokenPairingAndCache) {
    store_tokens(kNow + 100);
    serve_account();
    ASSERT_TRUE(sync());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(disconnect(dir_.path()));
        EXPECT_FALSE(stored_tokens());
        EXPECT_EQ(paired(), std::nullopt);
        EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    }

    // A failed deletion touches nothing else.
    store_tokens(kNow + 100);
    ASSERT_TRUE(sync());
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(disconnect(dir_.path()).error().kind, TikTokErrorKind::Other);
    EXPECT_EQ(paired(), "OID1");
    EXPECT_TRUE(fs::exists(dir_ / cache::kCacheFile));
}

TEST_F(TikTokFlowTest, ASyncOvertakenByADisconnectWritesNothing) {
    store_tokens(kNow + 100);
    server_.on("GET", testing::kUserInfo, {.body = testing::kUserBody});
    // The user disconnects while TikTok is still answering the video list.
    server_.on("POST", testing::kVideoList, [this](const auto&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        return CannedResponse{.body = testing::kVideosBody};
    });
    EXPECT_EQ(sync().error(), types::not_connected());
    EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    EXPECT_EQ(paired(), std::nullopt);
    EXPECT_FALSE(stored_tokens());

    // The same for a refusal: the deletion after the disconnect does not count twice, and a
    // renewal that a disconnect overtook stores nothing.
    serve_cloud_refresh({.body = kCloudTokens});
    store_tokens(kNow - 1);
    server_.on("POST", testing::kCloudRefresh, [this](const auto&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        return CannedResponse{.body = kCloudTokens};
    });
    EXPECT_EQ(force_refresh(http_, clock_).error(), types::not_connected());
    EXPECT_FALSE(stored_tokens());
}

// The local fallback after the user disconnected and signed in again while the cloud was still
// answering: the removed refresh token never goes to TikTok, nothing is deleted and the new
// sign-in stays.
TEST_F(TikTokFlowTest, AFallbackOvertakenByADisconnectDeletesNoNewSignIn) {
    serve_cloud_refresh({.status = 503});
    ::setenv("TIKTOK_CLIENT_SECRET", "sec", 1);
    server_.on("POST", testing::kToken,
               {.status = 400, .body = R"({"error":{"code":"invalid_grant"}})"});
    for (const std::optional<std::string>& refresh :
         {std::optional<std::string>("ref"), std::optional<std::string>()}) {
        SCOPED_TRACE(refresh.value_or("no refresh token"));
        // The stored set's account, paired: the cloud is asked to renew it (the disconnect of
        // the case before forgot the pairing).
        cloud::identity_map::record(dir_.path(), "tiktok", "OID1");
        store_tokens(kNow - 1, refresh);
        server_.on("POST", testing::kCloudRefresh, [this](const auto&) {
            EXPECT_TRUE(disconnect(dir_.path()));
            store_tokens(kNow + 3600, "ref-2", "tok-2");
            return CannedResponse{.status = 503};
        });
        EXPECT_EQ(force_refresh(http_, clock_).error(), types::not_connected());
        const auto left = stored_tokens();
        ASSERT_TRUE(left);
        EXPECT_EQ((*left)["access_token"], "tok-2");
    }
    EXPECT_EQ(server_.requests_to(testing::kToken).size(), 0u);
}

// A sign-in whose set cannot be stored (the keyring locked) leaves the running post of the
// account that stays alone; one that stores its set ends it, saying that a sign-in stopped it.
TEST_F(TikTokFlowTest, ASignInEndsTheOldAccountsRunsOnlyOnceItsSetIsStored) {
    store_tokens(kNow + 3600);
    commands::TikTokPublishCancelState cancels;
    std::vector<commands::StopCause> stopped;
    auto run =
        cancels.begin_run("job-1", publishing::store::generation().current(),
                          [&](bool, commands::StopCause cause) { stopped.push_back(cause); });
    ASSERT_TRUE(run);
    const types::TikTokTokenSet other{"tok-2", "ref-2", kNow + 3600, "user.info.basic"};
    std::uint64_t started = sign_in_generation().current();

    secrets_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_FALSE(save_sign_in(started, other, dir_.path()));
    secrets_->fail_store(std::nullopt);
    EXPECT_TRUE(stopped.empty());
    EXPECT_FALSE(run->flag->load());
    EXPECT_EQ(stored_tokens().value()["access_token"], "tok");

    ASSERT_TRUE(save_sign_in(started, other, dir_.path()));
    EXPECT_EQ(stopped, std::vector<commands::StopCause>{commands::StopCause::SignIn});
    EXPECT_TRUE(run->flag->load());
    EXPECT_EQ(stored_tokens().value()["access_token"], "tok-2");
    cancels.end_run("job-1", run->number);
}

// A set whose account no read has named yet, expired: the account TikTok named in its token
// answer, kept with the set, is the one the cloud renews, and TikTok's own renewal keeps it; a
// set that names none (stored before it was kept) has the cloud asked nothing and says the way
// out, naming TikTok as the page does.
TEST_F(TikTokFlowTest, AnExpiredSetNotReadYetIsRenewedForTheAccountItNames) {
    serve_account();
    serve_cloud_refresh({.body = kCloudTokens});
    cloud::identity_map::record_unread(dir_.path(), "tiktok");
    const auto store_named = [&](std::optional<std::string> open_id) {
        nlohmann::ordered_json set{{"access_token", "tok"},
                                   {"refresh_token", "ref"},
                                   // Long past by the test's clock and by the system's.
                                   {"expires_at", 1000},
                                   {"scope", "user.info.basic,video.list"}};
        if (open_id)
            set["open_id"] = *open_id;
        secrets_->put(testing::kService, "oauth_tokens", set.dump());
    };

    store_named("OID1");
    auto token = ensure_valid_access_token(http_, clock_);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "cloud-tok");
    ASSERT_EQ(server_.requests_to(testing::kCloudRefresh).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server_.requests_to(testing::kCloudRefresh)[0].body)
                  .value("providerAccountId", ""),
              "OID1");
    EXPECT_EQ(stored_tokens().value().value("open_id", ""), "OID1");

    store_named(std::nullopt);
    cloud::identity_map::record_unread(dir_.path(), "tiktok");
    const auto said = sync();
    ASSERT_FALSE(said);
    EXPECT_EQ(said.error(),
              (TikTokError{TikTokErrorKind::AuthorizationRequired,
                           "The TikTok sign-in on this computer expired before it was read which "
                           "account it belongs to, so the Brindlecove cloud cannot refresh it. "
                           "Sign in to TikTok again, or use \"Bring my accounts\" if your "
                           "workspace holds this account."}));
    EXPECT_EQ(server_.requests_to(testing::kCloudRefresh).size(), 1u);

    // TikTok's own renewal names the account in its answer; the set keeps it.
    store_named(std::nullopt);
    server_.on("POST", testing::kCloudRefresh, CannedResponse{.status = 503});
    ::setenv("TIKTOK_CLIENT_SECRET", "sec", 1);
    server_.on("POST", testing::kToken,
               {.body = R"({"access_token":"local","expires_in":3600,"refresh_token":"r2",)"
                        R"("open_id":"OID1"})"});
    cloud::identity_map::record(dir_.path(), "tiktok", "OID1");
    ASSERT_TRUE(force_refresh(http_, clock_));
    EXPECT_EQ(stored_tokens().value().value("open_id", ""), "OID1");
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::flow
