// The Facebook disconnect over an in-memory secret store: everything the connector stored is
// gone afterwards, a second disconnect changes nothing, a refused user-token deletion stops it
// before anything else, and a Page token that cannot be deleted is kept in the ledger and
// reported instead of a success. And the sign-in's save, which removes the same for a user not
// known to be the paired one and keeps it all for the paired user.

#include "connectors/facebook/flow.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/identity_map.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/pulled_pages.hpp"

namespace brindlecove::connectors::facebook::flow {
namespace {

using types::FacebookErrorKind;

constexpr const char* kUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
const platform::SecretFailure kLocked{platform::SecretFailureKind::NoAccess, "collection locked"};

class DisconnectTest : public GraphFixture {
  protected:
    // A signed-in connector: user token, primary token for A, keyed tokens for A (cache), B
    // (ledger) and C (managed Page list), the pairing, the ledger and both caches.
    void SetUp() override {
        GraphFixture::SetUp();
        backend_->put(kUserService, "oauth_tokens",
                      R"({"access_token":"u","expires_at":1,"scope":"s"})");
        backend_->put(kPageService, "page_token", R"({"page_id":"A","access_token":"a"})");
        for (const char* id : {"A", "B", "C"}) {
            backend_->put(kPageService, std::string("page_token:") + id,
                          std::string(R"({"page_id":")") + id + R"(","access_token":"t"})");
        }
        cloud::identity_map::record(dir(), "facebook", "user-1");
        cloud::identity_map::record(dir(), "youtube", "channel-1");
        ASSERT_TRUE(pulled_pages::record_many(dir(), {"B"}));
        types::FacebookCache cache;
        cache.accounts.emplace("A", types::FacebookAccountRecord{});
        cache.managed_pages.push_back(types::FacebookPageSummary{.page_id = "C"});
        ASSERT_TRUE(cache::save(dir(), cache));
        std::ofstream(dir() / messenger_cache::kCacheFile) << "{}";
    }

    bool exists(std::string_view file) const { return std::filesystem::exists(dir() / file); }
};

TEST_F(DisconnectTest, ForgetsEverythingAndASecondDisconnectChangesNothing) {
    for (int round = 0; round < 2; ++round) {
        auto result = disconnect(dir());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(backend_->item_count(), 0u);
        EXPECT_FALSE(cloud::identity_map::lookup(dir(), "facebook"));
        EXPECT_EQ(cloud::identity_map::lookup(dir(), "youtube"), "channel-1");
        EXPECT_FALSE(exists(pulled_pages::kLedgerFile));
        EXPECT_FALSE(exists(cache::kCacheFile));
        EXPECT_FALSE(exists(messenger_cache::kCacheFile));
    }
}

TEST_F(DisconnectTest, ARefusedUserTokenDeletionStopsBeforeAnythingElse) {
    backend_->fail_clear_of(kUserService, "oauth_tokens", kLocked);
    auto result = disconnect(dir());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FacebookErrorKind::Other);
    EXPECT_NE(result.error().message.find("collection locked"), std::string::npos);
    EXPECT_EQ(backend_->item_count(), 5u);
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), "user-1");
    EXPECT_TRUE(exists(cache::kCacheFile));
}

TEST_F(DisconnectTest, APageTokenThatStaysIsKeptInTheLedgerAndReported) {
    backend_->fail_clear_of(kPageService, "page_token:B", kLocked);
    auto result = disconnect(dir());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FacebookErrorKind::Other);
    EXPECT_NE(result.error().message.find("collection locked"), std::string::npos);
    EXPECT_EQ(pulled_pages::load(dir()).value(), std::vector<std::string>{"B"});
    EXPECT_EQ(backend_->item_count(), 1u);
    EXPECT_TRUE(backend_->get(kPageService, "page_token:B"));
    EXPECT_FALSE(exists(cache::kCacheFile));
    EXPECT_FALSE(exists(messenger_cache::kCacheFile));

    // Once the keyring lets go, a second disconnect finishes the job.
    backend_->fail_clear_of(kPageService, "page_token:B", std::nullopt);
    ASSERT_TRUE(disconnect(dir()));
    EXPECT_EQ(backend_->item_count(), 0u);
    EXPECT_FALSE(exists(pulled_pages::kLedgerFile));
}

TEST_F(DisconnectTest, AFlowOfTheEndedSessionWritesNothing) {
    const auto started = sign_in_generation().current();
    ASSERT_TRUE(disconnect(dir()));
    EXPECT_FALSE(sign_in_generation().write_if_current(
        started, [&] { (void)pulled_pages::record_many(dir(), {"A"}); }));
    EXPECT_FALSE(exists(pulled_pages::kLedgerFile));
}

// The new sign-in's set, for whichever user.
const types::FacebookTokenSet kSignedIn{"u-new", 99999999999, "s"};
constexpr const char* kSignedInItem =
    R"({"access_token":"u-new","expires_at":99999999999,"scope":"s"})";

struct SignInCase {
    const char* name;
    std::optional<std::string> user;  // the user Graph named for the new set; none: unread
    bool keeps;                       // whether the old account's Pages and caches stay
};

class SignInSaveTest : public DisconnectTest, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInSaveTest, StartsFromNothingUnlessThePairedUserSignsInAgain) {
    const SignInCase& c = GetParam();
    std::uint64_t started = sign_in_generation().current();
    const std::uint64_t before = started;
    auto saved = store_sign_in(started, dir(), kSignedIn, c.user);
    ASSERT_TRUE(saved) << saved.error().message;

    EXPECT_NE(started, before);
    EXPECT_EQ(backend_->get(kUserService, "oauth_tokens"), kSignedInItem);
    // An unread user is paired as not known yet (an empty id), never left unpaired.
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), c.user.value_or(""));
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "youtube"), "channel-1");
    EXPECT_EQ(backend_->item_count(), c.keeps ? 5u : 1u);
    for (const char* account : {"page_token", "page_token:A", "page_token:B", "page_token:C"})
        EXPECT_EQ(backend_->get(kPageService, account).has_value(), c.keeps) << account;
    EXPECT_EQ(exists(pulled_pages::kLedgerFile), c.keeps);
    EXPECT_EQ(exists(cache::kCacheFile), c.keeps);
    EXPECT_EQ(exists(messenger_cache::kCacheFile), c.keeps);

    // What a flow of the old generation reads afterwards, it writes nowhere.
    EXPECT_FALSE(sign_in_generation().write_if_current(
        before, [&] { (void)pulled_pages::record_many(dir(), {"A"}); }));
    EXPECT_EQ(pulled_pages::load(dir()).value(),
              c.keeps ? std::vector<std::string>{"B"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Users, SignInSaveTest,
    ::testing::Values(SignInCase{"AnotherUser", "user-2", false},
                      SignInCase{"AUserThatCouldNotBeRead", std::nullopt, false},
                      SignInCase{"ThePairedUserAgain", "user-1", true}),
    [](const ::testing::TestParamInfo<SignInCase>& info) { return std::string(info.param.name); });

TEST_F(DisconnectTest, ASignInSaveTheKeyringRefusesRemovesNothing) {
    backend_->fail_store(kLocked);
    std::uint64_t started = sign_in_generation().current();
    const std::uint64_t before = started;
    auto saved = store_sign_in(started, dir(), kSignedIn, "user-2");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, FacebookErrorKind::Other);
    EXPECT_NE(saved.error().message.find("collection locked"), std::string::npos);
    EXPECT_EQ(started, before);
    EXPECT_EQ(backend_->item_count(), 5u);
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), "user-1");
    EXPECT_TRUE(exists(cache::kCacheFile));
    EXPECT_TRUE(exists(messenger_cache::kCacheFile));
}

TEST_F(DisconnectTest, AnOldPageTokenASignInCannotDeleteIsRetriedByTheNextSignIn) {
    backend_->fail_clear_of(kPageService, "page_token:B", kLocked);
    std::uint64_t started = sign_in_generation().current();
    auto saved = store_sign_in(started, dir(), kSignedIn, "user-2");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("collection locked"), std::string::npos);
    // The new set is stored, nobody is paired and the ledger remembers the token left.
    EXPECT_EQ(backend_->get(kUserService, "oauth_tokens"), kSignedInItem);
    EXPECT_FALSE(cloud::identity_map::lookup(dir(), "facebook"));
    EXPECT_EQ(pulled_pages::load(dir()).value(), std::vector<std::string>{"B"});
    EXPECT_FALSE(exists(cache::kCacheFile));

    // The same user again is not known to be the paired one, so its sign-in finishes the job.
    backend_->fail_clear_of(kPageService, "page_token:B", std::nullopt);
    ASSERT_TRUE(store_sign_in(started, dir(), kSignedIn, "user-2"));
    EXPECT_EQ(backend_->item_count(), 1u);
    EXPECT_FALSE(exists(pulled_pages::kLedgerFile));
    EXPECT_EQ(cloud::identity_map::lookup(dir(), "facebook"), "user-2");
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::flow
