// The credential bridge over the connectors' real token stores, on an in-memory secret store:
// which item each provider and identity type reads and writes, what a load yields and what a
// save writes (scope, refresh token, expiry), and the Facebook Page entries.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/all.hpp"
#include "migration/credential_bridge.hpp"
#include "runtime/services.hpp"
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::migration {
namespace {

// The compiler joins the three literals into one string, so the space that ends each of the first
// two is the separator between scopes. Dropping one would fuse two URLs, and both youtube rows
// would fail, since the stored JSON is compared character by character.
constexpr const char* kYoutubeScope =
    "https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/yt-analytics.readonly "
    "https://www.googleapis.com/auth/youtube.upload";

// Builds the service half of a secret store key; the other half is an item name such as
// "oauth_tokens" or "page_token:123". For example, service("x") gives "com.brindlecove.desktop.x".
std::string service(const std::string& name_space) {
    return "com.brindlecove.desktop." + name_space;
}

// Gives each test its own empty in-memory store, because GoogleTest builds a new fixture object
// per test. The bridge calls take no store argument, so they reach this one through the services
// installed here, while the tests keep a pointer to seed items, make calls fail and count what was
// touched.
class CredentialBridgeTest : public ::testing::Test {
  protected:
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    // Must stay declared after secrets_: members are initialised in declaration order, and this
    // one copies the pointer. Being last, it is also destroyed first, while the store is still
    // held.
    runtime::ScopedServices services_{runtime::Services{.secrets = secrets_}};
};

// One row of the provider matrix.
struct Row {
    std::string provider;
    std::string identity_type;
    // Differs from the provider in one row: facebook with personal_profile keeps its item under
    // facebook_personal, apart from the facebook account item.
    std::string name_space;
    // When false, a save must leave the refresh token out of the stored JSON even though the
    // pulled token carries one, and a load then yields none.
    bool keeps_refresh_token;
    std::string scope;  // written by a save

    // GoogleTest finds this by argument lookup and uses it to show the parameter of a failing
    // case, as in "x/account". A row with no identity type prints as "tiktok/".
    friend void PrintTo(const Row& row, std::ostream* out) {
        *out << row.provider << "/" << row.identity_type;
    }
};

// WithParamInterface adds GetParam() without bringing in a second ::testing::Test base, so the
// plain fixture can be shared with the TEST_F cases below.
class CredentialBridgeMatrixTest : public CredentialBridgeTest,
                                   public ::testing::WithParamInterface<Row> {};

TEST_P(CredentialBridgeMatrixTest, SaveWritesTheRowsSetAndLoadReadsItBack) {
    const Row& row = GetParam();
    // The last value, 1950000000, appears neither in the stored JSON nor in the loaded credential,
    // so the round trip is expected to drop it for each row.
    const PulledToken pulled{"acc-1", 1'900'000'000, "ref-1", 1'950'000'000};
    ASSERT_TRUE(
        save_credential(connectors::all(), row.provider, row.identity_type, "acct", pulled));

    // An exact string, so key order and the absence of extra keys are checked as well as the
    // values. A row without a refresh token has no "refresh_token" key at all, rather than a null
    // one.
    const std::string expected =
        row.keeps_refresh_token
            ? R"({"access_token":"acc-1","refresh_token":"ref-1","expires_at":1900000000,"scope":")" +
                  row.scope + R"("})"
            : R"({"access_token":"acc-1","expires_at":1900000000,"scope":")" + row.scope + R"("})";
    EXPECT_EQ(secrets_->get(service(row.name_space), "oauth_tokens"), expected);
    // Catches a save that also writes under a second name or namespace.
    EXPECT_EQ(secrets_->item_count(), 1u);

    auto loaded = load_credential(connectors::all(), row.provider, row.identity_type);
    ASSERT_TRUE(loaded);
    // A load has two layers: the outer one tells success from failure, the inner one tells a
    // stored credential from none. Both are asserted before the double dereference below.
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded,
              (LoadedCredential{
                  1'900'000'000, "acc-1",
                  row.keeps_refresh_token ? std::optional<std::string>("ref-1") : std::nullopt}));
}

TEST_P(CredentialBridgeMatrixTest, NothingStoredLoadsAsNoneAndAPulledTokenWithoutExpiryStoresZero) {
    const Row& row = GetParam();
    auto nothing = load_credential(connectors::all(), row.provider, row.identity_type);
    ASSERT_TRUE(nothing);
    // An absent item is a successful load with an empty inner value, not an error.
    EXPECT_FALSE(*nothing);

    ASSERT_TRUE(save_credential(connectors::all(), row.provider, row.identity_type, "acct",
                                PulledToken{"acc-2", std::nullopt, std::nullopt, std::nullopt}));
    auto loaded = load_credential(connectors::all(), row.provider, row.identity_type);
    ASSERT_TRUE(loaded && *loaded);
    // The missing expiry comes back as 0, not as an empty optional. A Page credential differs: its
    // expiry loads as nullopt.
    EXPECT_EQ(**loaded, (LoadedCredential{0, "acc-2", std::nullopt}));
}

TEST_P(CredentialBridgeMatrixTest, AStoredItemOfAnotherShapeFailsWithTheStoresParseMessage) {
    const Row& row = GetParam();
    // Valid JSON whose access token is a number instead of a string, so it is the shape that fails
    // and not the syntax.
    secrets_->put(service(row.name_space), "oauth_tokens", R"({"access_token":1})");
    auto loaded = load_credential(connectors::all(), row.provider, row.identity_type);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, MigrationClientErrorKind::Other);
    EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored tokens: "))
        << loaded.error().message;
}

// Nine rows run through three tests, giving 27 cases. The two youtube rows name the same item but
// cannot disturb each other, as each case starts with an empty store.
INSTANTIATE_TEST_SUITE_P(
    Matrix, CredentialBridgeMatrixTest,
    ::testing::Values(
        Row{"x", "account", "x", true, "tweet.read users.read offline.access"},
        Row{"tiktok", "", "tiktok", true,
            "user.info.basic,user.info.profile,user.info.stats,video.list,video.upload,"
            "video.publish"},
        Row{"spotify", "account", "spotify", true, ""},
        Row{"threads", "account", "threads", false, "threads_basic"},
        Row{"youtube", "", "youtube", true, kYoutubeScope},
        Row{"youtube", "brand_channel", "youtube", true, kYoutubeScope},
        Row{"instagram", "business", "instagram", false,
            "public_profile,pages_show_list,instagram_basic,pages_read_engagement,"
            "business_management,instagram_content_publish"},
        Row{"facebook", "account", "facebook", false,
            "public_profile,business_management,pages_show_list,pages_read_engagement,"
            "pages_read_user_content,pages_manage_posts"},
        Row{"facebook", "personal_profile", "facebook_personal", false,
            "public_profile,user_posts,user_photos,user_videos"}));

TEST_F(CredentialBridgeTest, PairsOutsideTheMatrixTouchNothing) {
    struct Case {
        std::string provider;
        std::string identity_type;
    };
    // Near misses of real rows: matching is case-sensitive ("Page", "YouTube"), facebook has no
    // default identity type, and a namespace such as facebook_personal is not accepted as a
    // provider.
    for (const Case& c : std::vector<Case>{{"facebook", "Page"},
                                           {"facebook", ""},
                                           {"linkedin", "account"},
                                           {"YouTube", "account"},
                                           {"facebook_personal", "account"}}) {
        auto loaded = load_credential(connectors::all(), c.provider, c.identity_type);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(),
                  (MigrationClientError{MigrationClientErrorKind::UnknownCredentialSource,
                                        "No local credential source for provider=" + c.provider +
                                            " identityType=" + c.identity_type}));
        auto saved = save_credential(connectors::all(), c.provider, c.identity_type, "1",
                                     PulledToken{"a", 1, std::nullopt, std::nullopt});
        ASSERT_FALSE(saved);
        // A refused save has the same error kind as a refused load; only the message differs, with
        // "sink" in place of "source".
        EXPECT_EQ(saved.error(),
                  (MigrationClientError{MigrationClientErrorKind::UnknownCredentialSource,
                                        "No local credential sink for provider=" + c.provider +
                                            " identityType=" + c.identity_type}));
    }
    // The counters cover all ten calls of the loop, so an unknown pair must be turned away before
    // the store is consulted.
    EXPECT_EQ(secrets_->lookup_calls(), 0u);
    EXPECT_EQ(secrets_->store_calls(), 0u);
}

TEST_F(CredentialBridgeTest, AFailingSecretStoreIsOtherWithItsMessage) {
    secrets_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto loaded = load_credential(connectors::all(), "spotify", "account");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, MigrationClientErrorKind::Other);
    EXPECT_NE(loaded.error().message.find("locked"), std::string::npos);

    secrets_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "denied"});
    auto saved = save_credential(connectors::all(), "youtube", "", "",
                                 PulledToken{"a", 1, std::nullopt, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, MigrationClientErrorKind::Other);
    EXPECT_NE(saved.error().message.find("denied"), std::string::npos);
}

TEST_F(CredentialBridgeTest, TheFirstPageSavedBecomesThePrimaryAndLaterPagesKeepIt) {
    const std::string pages = service("facebook_page");
    // Writes two entries, one keyed by the Page id and one primary. The expiry 5 and the refresh
    // token "unused" are passed in to show that neither reaches the stored JSON.
    ASSERT_TRUE(save_credential(connectors::all(), "facebook", "page", "123",
                                PulledToken{"page-a", 5, "unused", std::nullopt}));
    EXPECT_EQ(secrets_->get(pages, "page_token:123"),
              R"({"page_id":"123","access_token":"page-a"})");
    EXPECT_EQ(secrets_->get(pages, "page_token"), R"({"page_id":"123","access_token":"page-a"})");

    ASSERT_TRUE(save_credential(connectors::all(), "facebook", "page", "456",
                                PulledToken{"page-b", 5, std::nullopt, std::nullopt}));
    EXPECT_EQ(secrets_->get(pages, "page_token:456"),
              R"({"page_id":"456","access_token":"page-b"})");
    EXPECT_EQ(secrets_->get(pages, "page_token"), R"({"page_id":"123","access_token":"page-a"})");
    // Two keyed entries plus the single primary.
    EXPECT_EQ(secrets_->item_count(), 3u);

    // A load of the Page row reads the primary Page; the keyed read finds each Page's own.
    auto primary = load_credential(connectors::all(), "facebook", "page");
    ASSERT_TRUE(primary && *primary);
    // Page entries hold no expiry, so none is reported, even though 5 was given to the save.
    EXPECT_EQ(**primary, (LoadedCredential{std::nullopt, "page-a", std::nullopt}));
    auto second = load_credential_for(connectors::all(), "facebook", "page", "456");
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->access_token, "page-b");
    // An id with no entry yields nothing; it does not fall back to the primary Page.
    auto unknown = load_credential_for(connectors::all(), "facebook", "page", "789");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

TEST_F(CredentialBridgeTest, APageIdThatCannotNameAnEntryIsRefused) {
    // Covers an empty id, one with a line break and one with an embedded NUL. The last needs its
    // explicit length of 2, because a plain literal would stop at the NUL and become the ordinary
    // id "1".
    for (const std::string& page_id :
         {std::string(), std::string("12\n3"), std::string("1\0", 2)}) {
        auto saved =
            save_credential(connectors::all(), "facebook", "page", page_id,
                            PulledToken{"page-a", std::nullopt, std::nullopt, std::nullopt});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), (MigrationClientError{MigrationClientErrorKind::Other,
                                                       std::string(messages::kBadPageId)}));
    }
    EXPECT_EQ(secrets_->store_calls(), 0u);
}

// Pins the order of a Page save: the keyed entry is written first, then the primary is read. A
// primary that cannot be parsed makes the save report failure, yet the keyed entry remains and the
// primary keeps its old content, so a failed save does not mean nothing was stored.
TEST_F(CredentialBridgeTest, AnUnreadablePrimaryPageEndsTheSaveAfterThePagesOwnEntry) {
    const std::string pages = service("facebook_page");
    secrets_->put(pages, "page_token", "not json");
    auto saved = save_credential(connectors::all(), "facebook", "page", "123",
                                 PulledToken{"page-a", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, MigrationClientErrorKind::Other);
    EXPECT_EQ(secrets_->get(pages, "page_token:123"),
              R"({"page_id":"123","access_token":"page-a"})");
    EXPECT_EQ(secrets_->get(pages, "page_token"), "not json");
}

TEST_F(CredentialBridgeTest, ErrorsReachThePageAsKindAndMessage) {
    nlohmann::ordered_json out;
    to_json(out, MigrationClientError{MigrationClientErrorKind::Rejected, "no"});
    // The whole object is compared, so an error that is not locked must carry no "locked" key, not
    // even a false one.
    EXPECT_EQ(out.dump(), R"({"kind":"Rejected","message":"no"})");
    to_json(out, internal_task_error("boom"));
    EXPECT_EQ(out.dump(), R"({"kind":"Other","message":"internal task error: boom"})");
}

// A credential kept in a locked keyring fails to load saying so, whatever the words, and the page
// receives that beside the kind and message; a keyring that refuses otherwise is not locked.
TEST_F(CredentialBridgeTest, ALockedKeyringReachesThePageBesideTheMessage) {
    // The failure text avoids the word "locked" while the kind is Locked. The later lookup
    // reverses this, with the text "locked" under NoAccess, so a flag derived from the message
    // would fail both halves.
    secrets_->fail_lookup(
        platform::SecretFailure{platform::SecretFailureKind::Locked, "the collection is closed"});
    auto loaded = load_credential(connectors::all(), "spotify", "account");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().locked);
    nlohmann::ordered_json out;
    to_json(out, loaded.error());
    EXPECT_EQ(out.dump(),
              R"({"kind":"Other","message":"secure storage read failed: the collection is closed",)"
              R"("locked":true})");

    secrets_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto refused = load_credential(connectors::all(), "spotify", "account");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().locked);
}

}  // namespace
}  // namespace brindlecove::migration
