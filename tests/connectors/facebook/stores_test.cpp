// The stored tokens (user token, primary and keyed Page tokens) over an in-memory secret store,
// and the pulled-Pages ledger.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/user_store.hpp"
#include "runtime/services.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook {
namespace {

namespace fs = std::filesystem;
using types::FacebookErrorKind;
using types::FacebookPageToken;

// The tests use these names to read and plant raw entries in the backend, bypassing the store
// functions. They must match the services the stores use, or planted text would go unseen by the
// loads.
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
constexpr const char* kUserService = "com.brindlecove.desktop.facebook";

// The loaded value, expecting the load succeeded.
template <class T>
std::optional<T> loaded(std::expected<std::optional<T>, types::FacebookError> result) {
    // EXPECT is used because ASSERT can only return from a void function. The message is evaluated
    // only on failure, so error() is not called on a result that holds a value. A failed load is
    // reported here and then passed on as nullopt.
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : std::nullopt;
}

class FacebookStoresTest : public ::testing::Test {
  protected:
    // The store functions take no backend argument, so the in-memory one is installed as a service
    // for the length of a test. TearDown removes it while backend_ is still alive.
    void SetUp() override { services_.emplace(runtime::Services{.secrets = backend_}); }
    void TearDown() override { services_.reset(); }

    // GoogleTest builds a new fixture for every test, so each starts with an empty store. Keeping
    // this pointer lets a test inspect or break the same backend that the stores use.
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
};

TEST_F(FacebookStoresTest, UserTokenRoundTripsInItsStoredForm) {
    // Nothing stored is a successful load holding nullopt, not an error.
    EXPECT_EQ(loaded(user_store::load_tokens()), std::optional<types::FacebookTokenSet>{});
    ASSERT_TRUE(user_store::save_tokens({"user-token", 1700000000, "pages_show_list"}));
    // The exact text is compared, which pins the key names, their order and the unquoted expiry
    // number.
    EXPECT_EQ(backend_->get(kUserService, "oauth_tokens"),
              R"({"access_token":"user-token","expires_at":1700000000,"scope":"pages_show_list"})");
    EXPECT_EQ(user_store::load_tokens()->value().access_token, "user-token");
}

TEST_F(FacebookStoresTest, StoredTextIsReadStrictly) {
    // In order: a repeated key, text after the object, an expiry given as a string, and a missing
    // expiry.
    const std::string unreadable[] = {
        R"({"access_token":"a","access_token":"b","expires_at":1,"scope":""})",
        R"({"access_token":"a","expires_at":1,"scope":""} x)",
        R"({"access_token":"a","expires_at":"1","scope":""})",
        R"({"access_token":"a","scope":""})",
    };
    for (const auto& text : unreadable) {
        backend_->put(kUserService, "oauth_tokens", text);
        auto loaded = user_store::load_tokens();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().kind, FacebookErrorKind::Other);
        EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored tokens: "));
    }
    backend_->put(kPageService, "page_token",
                  R"({"page_id":"1","page_id":"2","access_token":"t"})");
    auto page = store::load_page_token();
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().message.starts_with("failed to parse stored page token: "));
}

TEST_F(FacebookStoresTest, ASecretStoreFailureIsNeverAbsent) {
    // An absent entry would load as a successful nullopt. A refused lookup has to surface as an
    // error instead, or callers would take a locked store for a signed-out user.
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto loaded = store::load_page_token_for("1");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, FacebookErrorKind::Other);
    EXPECT_FALSE(user_store::load_tokens());
}

TEST_F(FacebookStoresTest, PageTokenForAPage) {
    const FacebookPageToken primary{"100", "primary-token"};
    // The inner page_id differs from the "100" it is saved under, so the checks can tell which of
    // the two forms the key.
    const FacebookPageToken keyed{"stored-inside", "keyed-token"};

    EXPECT_EQ(loaded(store::load_page_token_for("100")), std::optional<FacebookPageToken>{});
    ASSERT_TRUE(store::save_page_token(primary));
    EXPECT_EQ(loaded(store::load_page_token_for("100")), primary);
    // The primary entry answers only its own Page.
    EXPECT_EQ(loaded(store::load_page_token_for("200")), std::optional<FacebookPageToken>{});
    // Ids are matched exactly: the leading space is not trimmed, so " 100" does not find the
    // primary entry for "100".
    EXPECT_EQ(loaded(store::load_page_token_for(" 100")), std::optional<FacebookPageToken>{});

    // The keyed entry is stored under the argument, not the record's page_id, and wins.
    ASSERT_TRUE(store::save_page_token_for("100", keyed));
    EXPECT_EQ(backend_->get(kPageService, "page_token:100"),
              R"({"page_id":"stored-inside","access_token":"keyed-token"})");
    EXPECT_EQ(loaded(store::load_page_token_for("100")), keyed);

    // A corrupt primary entry fails the read even when the keyed entry is fine.
    backend_->put(kPageService, "page_token", "{not json");
    auto loaded = store::load_page_token_for("100");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored page token: "));

    // The primary entry is still corrupt at this point, and clearing the keyed one must succeed
    // regardless.
    ASSERT_TRUE(store::clear_page_token_for("100"));
    ASSERT_TRUE(store::clear_page_token_for("100"));  // nothing stored: still success
    EXPECT_EQ(backend_->get(kPageService, "page_token:100"), std::nullopt);
}

class PulledPagesTest : public ::testing::Test {
  protected:
    fs::path file() const { return dir_ / "data" / "facebook_pulled_pages.json"; }
    // Returns the raw bytes, so tests compare the exact JSON. A missing file reads as an empty
    // string.
    std::string text() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path data() const { return dir_ / "data"; }

    testing::TempDir dir_{"brindlecove-fb-ledger"};
};

TEST_F(PulledPagesTest, RecordsEachIdOnceInFirstOrder) {
    // Nothing new: not even the directory is made.
    ASSERT_TRUE(pulled_pages::record_many(data(), {}));
    EXPECT_FALSE(fs::exists(data()));

    ASSERT_TRUE(pulled_pages::record_many(data(), {"a", "a"}));
    EXPECT_EQ(text(), R"(["a"])");
    // Starting from ["a"], "b" is appended, "a" is already known, "c" is appended and the second
    // "b" is dropped, giving a, b, c.
    ASSERT_TRUE(pulled_pages::record_many(data(), {"b", "a", "c", "b"}));
    EXPECT_EQ(text(), R"(["a","b","c"])");
    // Rewriting the same ids would leave identical text, so the modification time is compared to
    // show that a known id causes no write.
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(pulled_pages::record(data(), "c"));
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(pulled_pages::load(data()).value(), (std::vector<std::string>{"a", "b", "c"}));

    ASSERT_TRUE(pulled_pages::clear(data()));
    // The second clear finds nothing to remove and still succeeds; loading afterwards gives an
    // empty list, not an error.
    ASSERT_TRUE(pulled_pages::clear(data()));
    EXPECT_TRUE(pulled_pages::load(data()).value().empty());
}

TEST_F(PulledPagesTest, AnUnreadableLedgerIsEmptyAndReplaced) {
    fs::create_directories(data());
    // One wrong element voids the whole list: ["a",1] loads as empty and does not keep "a". A
    // non-array and trailing text are treated the same way.
    for (const char* bad : {"not json", R"(["a",1])", R"({"a":1})", "[\"a\"] x"}) {
        // The temporary stream truncates the old content and closes at the end of the statement,
        // so the text is on disk before the load.
        std::ofstream(file()) << bad;
        EXPECT_TRUE(pulled_pages::load(data()).value().empty()) << bad;
    }
    // The file still holds the last bad text, ["a"] x, and recording replaces it, so "a" does not
    // reappear.
    ASSERT_TRUE(pulled_pages::record(data(), "z"));
    EXPECT_EQ(text(), R"(["z"])");
}

TEST_F(PulledPagesTest, ConcurrentRecordingsKeepEveryId) {
    std::vector<std::thread> threads;
    // Each recording reads the list, adds an id and writes it back. Without serialization, two
    // threads could start from the same list and the later write would lose the other's id.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { ASSERT_TRUE(pulled_pages::record(data(), std::to_string(i))); });
    for (auto& t : threads)
        t.join();
    auto ids = pulled_pages::load(data()).value();
    // Threads finish in no fixed order, so the ids are sorted before comparing. Single digits sort
    // the same as text and as numbers.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook
