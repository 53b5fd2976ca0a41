// The Instagram sync and token upkeep over an in-memory secret store and a loopback TLS
// stand-in for graph.facebook.com and the cloud: the account found through the Facebook Pages
// connector's primary Page, the permission notice, the three-day renewal window, the stored
// token forgotten when Meta refuses it, and nothing written back by a sync or a renewal that a
// disconnect overtook.

#include "connectors/instagram/flow.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "connectors/framework/json_file.hpp"
#include "fixture.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::instagram::flow {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using testing::InstagramTest;
using testing::kNow;
using types::InstagramError;
using types::InstagramErrorKind;

class InstagramFlowTest : public InstagramTest {
  protected:
    Result<types::InstagramAccountDetails> sync() {
        return fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    }
    std::string cache_text() const {
        return connectors::framework::json_file::read_text(dir_ / cache::kCacheFile)
            .value()
            .value_or("");
    }
};

TEST_F(InstagramFlowTest, WithoutAUsablePrimaryPageTheNoticeIsCachedWithoutARequest) {
    store_tokens(kNow + 30 * 86400);
    for (const char* page : {"", " ", "\t"}) {
        if (*page)
            store_page(page);
        auto details = sync();
        ASSERT_TRUE(details) << details.error().message;
        EXPECT_EQ(nlohmann::ordered_json(*details).dump(),
                  R"({"profile":null,"recentMedia":[],"permissionNotice":")" +
                      std::string(types::messages::kPermissionNotice) +
                      R"(","cachedAtUnix":2000000000})");
        EXPECT_EQ(cache_text(), R"({"details":)" + nlohmann::ordered_json(*details).dump() + "}");
    }
    // A Page token that cannot be read is no error either.
    secrets_->put(testing::kPageService, "page_token", "{");
    EXPECT_TRUE(sync());
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / cloud::identity_map::kFileName));
}

TEST_F(InstagramFlowTest, TheLinkedAccountIsReadCachedAndPaired) {
    store_tokens(kNow + 30 * 86400);
    store_page("P1");
    serve_linked_account();
    auto details = sync();
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(
        nlohmann::ordered_json(*details).dump(),
        R"({"profile":{"instagramUserId":"IG1","username":"maker","name":null,"biography":null,)"
        R"("profilePictureUrl":null,"followersCount":7,"followsCount":null,"mediaCount":null,)"
        R"("website":null},"recentMedia":[{"mediaId":"m1","caption":null,"mediaType":"IMAGE",)"
        R"("mediaUrl":null,"thumbnailUrl":null,"permalink":"https://p/1",)"
        R"("timestamp":"2026-01-01T00:00:00+0000","likeCount":3,"commentsCount":null},)"
        R"({"mediaId":"m2","caption":null,"mediaType":"VIDEO","mediaUrl":null,)"
        R"("thumbnailUrl":null,"permalink":"https://p/2","timestamp":"2026-01-02T00:00:00+0000",)"
        R"("likeCount":null,"commentsCount":null}],"permissionNotice":null,)"
        R"("cachedAtUnix":2000000000})");
    EXPECT_EQ(cache_text(), R"({"details":)" + nlohmann::ordered_json(*details).dump() + "}");
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "instagram"), "IG1");
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer tok") << request.target;

    // More media than asked for: the details keep the first 25.
    std::string many = R"({"data":[)";
    for (int i = 0; i < 30; ++i)
        many += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) +
                R"(","media_type":"IMAGE","permalink":"p","timestamp":"t"})";
    server_.on("GET", testing::kMedia, {.body = many + "]}"});
    auto capped = sync();
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->recent_media.size(), 25u);
    EXPECT_EQ(capped->recent_media.back().media_id, "m24");

    // A failed read leaves the previous cache file as it was.
    const std::string before = cache_text();
    server_.on("GET", testing::kMedia, CannedResponse{.status = 500});
    EXPECT_EQ(sync().error().kind, InstagramErrorKind::Network);
    EXPECT_EQ(cache_text(), before);
    EXPECT_TRUE(stored_tokens());
}

// Bytes that are not UTF-8 cost only their characters: the caption keeps the rest, the cache
// holds U+FFFD, and a refusal with such a byte in its message is still a refusal.
TEST_F(InstagramFlowTest, ABadByteInACaptionReadsAsAReplacementCharacter) {
    store_tokens(kNow + 30 * 86400);
    store_page("P1");
    serve_linked_account();
    server_.on("GET", testing::kMedia,
               {.body = "{\"data\":[{\"id\":\"m1\",\"caption\":\"caf\xE9 \xFF!\","
                        "\"media_type\":\"IMAGE\",\"permalink\":\"p\",\"timestamp\":\"t\"}]}"});
    auto details = sync();
    ASSERT_TRUE(details) << details.error().message;
    ASSERT_EQ(details->recent_media.size(), 1u);
    EXPECT_EQ(details->recent_media[0].caption, "caf\uFFFD \uFFFD!");
    EXPECT_NE(cache_text().find("\"caption\":\"caf\uFFFD \uFFFD!\""), std::string::npos)
        << cache_text();

    server_.on("GET", testing::kProfile,
               CannedResponse{.status = 400,
                              .body = "{\"error\":{\"message\":\"expir\xE9\",\"code\":190}}"});
    EXPECT_EQ(sync().error(), (InstagramError{InstagramErrorKind::AuthorizationRequired,
                                              std::string(types::messages::kTokenRejected)}));
    EXPECT_FALSE(stored_tokens());
}

TEST_F(InstagramFlowTest, MetasRefusalForgetsTheToken) {
    store_tokens(kNow + 30 * 86400);
    store_page("P1");
    serve_linked_account();
    server_.on("GET", testing::kProfile,
               CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"});
    EXPECT_EQ(sync().error(), (InstagramError{InstagramErrorKind::AuthorizationRequired,
                                              std::string(types::messages::kTokenRejected)}));
    EXPECT_FALSE(stored_tokens());
    EXPECT_EQ(sync().error(), types::not_connected());
    EXPECT_EQ(force_refresh(http_, clock_).error(), types::not_connected());

    // A refusal whose deletion fails answers the deletion's failure.
    store_tokens(kNow + 30 * 86400);
    server_.on("GET", testing::kProfile, CannedResponse{.status = 403});
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = sync();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InstagramErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("secure storage delete failed: "))
        << failed.error().message;
}

TEST_F(InstagramFlowTest, ATokenIsRenewedFromThreeDaysBeforeItsExpiry) {
    serve_cloud_refresh(CannedResponse{.status = 500});
    const std::string reconnect =
        "Reconnect required: the Brindlecove cloud could not refresh your instagram session (the "
        "cloud could not be reached). Reconnect instagram to continue.";

    // One second outside the window: no renewal, the sync runs.
    store_tokens(kNow + kRenewalWindowSeconds + 1);
    EXPECT_TRUE(sync());
    EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/refresh-tokens").size(), 0u);

    // At the window's edge, without the app secret: the reconnect text, the token kept.
    store_tokens(kNow + kRenewalWindowSeconds);
    EXPECT_EQ(sync().error(),
              (InstagramError{InstagramErrorKind::AuthorizationRequired, reconnect}));
    EXPECT_EQ((*stored_tokens())["access_token"], "tok");
    EXPECT_EQ(server_.requests_to(testing::kExchange).size(), 0u);

    // With it: one exchange, the new token stored and used.
    ::setenv("INSTAGRAM_META_APP_SECRET", "app-secret-1", 1);
    store_page("P1");
    serve_linked_account();
    server_.on("GET", testing::kExchange,
               {.body = R"({"access_token":"renewed","expires_in":5184000})"});
    auto renewed = sync();
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_EQ(server_.requests_to(testing::kExchange).size(), 1u);
    EXPECT_EQ(stored_tokens(), (nlohmann::json{{"access_token", "renewed"},
                                               {"expires_at", kNow + 5184000 - 60},
                                               {"scope", "s"}}));
    EXPECT_EQ(server_.requests_to(testing::kProfile).back().header("Authorization"),
              "Bearer renewed");

    // A renewal refused by Meta forgets the token.
    store_tokens(kNow + 10);
    server_.on("GET", testing::kExchange,
               CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"});
    EXPECT_EQ(sync().error().kind, InstagramErrorKind::AuthorizationRequired);
    EXPECT_FALSE(stored_tokens());
}

TEST_F(InstagramFlowTest, ForceRefreshRenewsWhateverTheExpiry) {
    ::setenv("INSTAGRAM_META_APP_SECRET", "app-secret-1", 1);
    serve_cloud_refresh(CannedResponse{.status = 500});
    server_.on("GET", testing::kExchange, {.body = R"({"access_token":"renewed"})"});
    store_tokens(kNow + 365 * 86400);
    ASSERT_TRUE(force_refresh(http_, clock_));
    EXPECT_EQ((*stored_tokens())["access_token"], "renewed");
    EXPECT_EQ((*stored_tokens())["expires_at"], kNow + 3540);
    EXPECT_EQ(server_.requests_to(testing::kAccounts).size(), 0u);
}

TEST_F(InstagramFlowTest, DisconnectForgetsTokenPairingAndCache) {
    store_tokens(kNow + 30 * 86400);
    store_page("P1");
    serve_linked_account();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(disconnect(dir_.path()));
    EXPECT_FALSE(stored_tokens());
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "instagram"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    EXPECT_TRUE(disconnect(dir_.path()));

    // A failed deletion touches nothing else.
    store_tokens(kNow + 30 * 86400);
    ASSERT_TRUE(sync());
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(disconnect(dir_.path()).error().kind, InstagramErrorKind::Other);
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "instagram"), "IG1");
    EXPECT_TRUE(fs::exists(dir_ / cache::kCacheFile));
}

TEST_F(InstagramFlowTest, ASyncOrRenewalOvertakenByADisconnectWritesNothing) {
    const auto paired = [this] { return cloud::identity_map::lookup(dir_.path(), "instagram"); };
    store_tokens(kNow + 30 * 86400);
    store_page("P1");
    serve_linked_account();
    // The user disconnects while the Graph is still answering the media list.
    server_.on("GET", testing::kMedia, [this](const auto&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        return CannedResponse{.body = R"({"data":[]})"};
    });
    EXPECT_EQ(sync().error(), types::not_connected());
    EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    EXPECT_EQ(paired(), std::nullopt);
    EXPECT_FALSE(stored_tokens());

    // A refusal that arrives after a disconnect and a new sign-in deletes nothing.
    store_tokens(kNow + 30 * 86400, "old");
    server_.on("GET", testing::kProfile, [this](const auto&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        store_tokens(kNow + 30 * 86400, "new");
        return CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"};
    });
    EXPECT_EQ(sync().error(), types::not_connected());
    EXPECT_EQ(stored_tokens(),
              (nlohmann::json{
                  {"access_token", "new"}, {"expires_at", kNow + 30 * 86400}, {"scope", "s"}}));

    // A renewal overtaken by a disconnect stores nothing, whether the cloud or Meta renews.
    ::setenv("INSTAGRAM_META_APP_SECRET", "app-secret-1", 1);
    for (const bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "cloud" : "local");
        const CannedResponse renewed{
            .body = cloud ? R"({"tokens":[{"tokenKind":"access","token":"cloud-tok",)"
                            R"("expiresAtIso":"2040-01-01T00:00:00Z"}]})"
                          : R"({"access_token":"renewed","expires_in":5184000})"};
        serve_cloud_refresh(cloud ? renewed : CannedResponse{.status = 500});
        server_.on(cloud ? "POST" : "GET",
                   cloud ? "/api/v1/platform-identities/refresh-tokens" : testing::kExchange,
                   [this, renewed](const auto&) {
                       EXPECT_TRUE(disconnect(dir_.path()));
                       return renewed;
                   });
        store_tokens(kNow + 10);
        EXPECT_EQ(force_refresh(http_, clock_).error(), types::not_connected());
        EXPECT_FALSE(stored_tokens());
        // Signed in again to the same account, paired by its first read.
        store_tokens(kNow + 10);
        cloud::identity_map::record(dir_.path(), "instagram", "IG1");
        EXPECT_EQ(sync().error(), types::not_connected());
        EXPECT_FALSE(stored_tokens());
        EXPECT_FALSE(fs::exists(dir_ / cache::kCacheFile));
    }

    // Meta refusing a renewal that outlived a disconnect and a new sign-in deletes nothing.
    server_.on("GET", testing::kExchange, [this](const auto&) {
        EXPECT_TRUE(disconnect(dir_.path()));
        store_tokens(kNow + 30 * 86400, "new");
        return CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"};
    });
    store_tokens(kNow + 10, "old");
    EXPECT_EQ(force_refresh(http_, clock_).error(), types::not_connected());
    EXPECT_EQ(stored_tokens(),
              (nlohmann::json{
                  {"access_token", "new"}, {"expires_at", kNow + 30 * 86400}, {"scope", "s"}}));
}

}  // namespace
}  // namespace brindlecove::connectors::instagram::flow
