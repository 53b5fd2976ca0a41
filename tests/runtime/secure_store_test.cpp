/*
 * Checks how SecureStore turns namespaces, accounts and backend failures into addresses, results
 * and error texts, using a MemorySecretBackend instead of a keyring. The tests work from both
 * ends: they look in the backend for what a write left there, or plant a failure in it and read
 * the error the store returns. A failure has to be planted before the call it is meant for. One
 * table of failures runs through both load and remove, because the two must agree on what counts
 * as missing.
 */
#include "runtime/secure_store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/memory_secret_backend.hpp"

namespace brindlecove::runtime::secure_store {
namespace {

using platform::SecretFailure;
using platform::SecretFailureKind;
using testing::MemorySecretBackend;

// "text:<value>", "absent" or "error:<message>": one comparable line per outcome.
template <class R>
std::string outcome(const R& result) {
    if (!result)
        return "error:" + result.error().message();
    // A missing item is a success that holds no value, so it needs a check apart from the one for
    // errors.
    if (!result->has_value())
        return "absent";
    return "text:" + **result;
}

class SecureStoreTest : public ::testing::Test {
  protected:
    // Shared with the store, so a test can inspect the backend behind it; declared first because
    // `store` is initialized from it.
    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
    SecureStore store{backend};
};

TEST_F(SecureStoreTest, StoresUnderTheApplicationServiceAndLoadsBack) {
    ASSERT_TRUE(store.store("youtube", "oauth_tokens", R"({"access_token":"a"})"));
    // The full service name is spelled out here. Items already stored could not be found under
    // another prefix, so a change to it has to fail this test.
    EXPECT_EQ(backend->get("com.brindlecove.desktop.youtube", "oauth_tokens"),
              R"({"access_token":"a"})");
    EXPECT_EQ(outcome(store.load("youtube", "oauth_tokens")),
              "text:" + std::string(R"({"access_token":"a"})"));

    ASSERT_TRUE(store.store("youtube", "oauth_tokens", "second"));
    EXPECT_EQ(outcome(store.load("youtube", "oauth_tokens")), "text:" + std::string("second"));

    ASSERT_TRUE(store.remove("youtube", "oauth_tokens"));
    EXPECT_EQ(outcome(store.load("youtube", "oauth_tokens")), "absent");
    EXPECT_TRUE(store.remove("youtube", "oauth_tokens"));
}

// An empty account, or a NUL that would cut the address short, forms no address.
TEST_F(SecureStoreTest, UnaddressableItemsAreRefusedBeforeTheStoreIsAsked) {
    struct Case {
        std::string name_space;
        std::string account;
        std::string expected;
    };
    // The explicit lengths keep the NUL inside the strings: 12 letters, the NUL and "x" make 14,
    // and 7 letters, the NUL and "x" make 9. An account of one NUL is not empty, so it gets the
    // NUL message.
    const std::vector<Case> cases = {
        {"youtube", "", "secure storage unavailable: the account must not be empty"},
        {"youtube", std::string("oauth_tokens\0x", 14),
         "secure storage unavailable: the account must not contain a NUL character"},
        {"youtube", std::string("\0", 1),
         "secure storage unavailable: the account must not contain a NUL character"},
        {std::string("youtube\0x", 9), "oauth_tokens",
         "secure storage unavailable: the namespace must not contain a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(store.load(c.name_space, c.account).error().message(), c.expected);
        EXPECT_EQ(store.store(c.name_space, c.account, "v").error().message(), c.expected);
        EXPECT_EQ(store.remove(c.name_space, c.account).error().message(), c.expected);
    }
    // The refusal must happen in the store itself; a call that reached the backend would raise one
    // of these counts.
    EXPECT_EQ(backend->lookup_calls() + backend->store_calls() + backend->clear_calls(), 0u);
}

TEST(SecureStoreWithoutBackend, AnswersUnavailable) {
    // A null backend is allowed and shows up as an error on use, not as a crash.
    const SecureStore store(nullptr);
    EXPECT_EQ(store.load("x", "a").error().kind, SecureStoreErrorKind::Unavailable);
}

// One row: the failure to plant and whether it must count as a missing item. The name becomes part
// of the test's name, so it has to be unique and free of spaces and punctuation.
struct FailureCase {
    const char* name;
    SecretFailure failure;
    bool missing;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureClassification : public ::testing::TestWithParam<FailureCase> {};

// Only a general platform failure that says "item not found" or "no such file or directory"
// means missing; a store that cannot be reached is never missing, whatever its text says.
TEST_P(FailureClassification, LoadAndRemoveTreatMissingAsAbsentAndTheRestAsFailure) {
    const FailureCase& c = GetParam();
    auto backend = std::make_shared<MemorySecretBackend>();
    backend->fail_lookup(c.failure);
    backend->fail_clear(c.failure);
    const SecureStore store(backend);

    // The classification is checked directly first, then through its effect on both operations.
    EXPECT_EQ(is_missing_entry(c.failure), c.missing);
    auto loaded = store.load("security_local_store", "data_encryption_key");
    auto removed = store.remove("security_local_store", "data_encryption_key");
    if (c.missing) {
        EXPECT_EQ(outcome(loaded), "absent");
        EXPECT_TRUE(removed);
    } else {
        // Fatal, because reading error() below is only valid on a failed result.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "secure storage read failed: " + c.failure.description);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().message(),
                  "secure storage delete failed: " + c.failure.description);
        // A locked keyring is told by the backend's kind alone, never by its words.
        const bool locked = c.failure.kind == SecretFailureKind::Locked;
        EXPECT_EQ(loaded.error().locked, locked);
        EXPECT_EQ(removed.error().locked, locked);
    }
}

// The kind decides before the words do. "ITEM_NOT_FOUND" counts as missing with the kind Platform,
// while "Item not found" with the kind Locked does not. The rows that count also differ in case
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureClassification,
    ::testing::Values(
        FailureCase{
            "ItemNotFound",
            {SecretFailureKind::Platform, "The specified item could not be found (Item Not Found)"},
            true},
        FailureCase{
            "ItemNotFoundUpperSnake", {SecretFailureKind::Platform, "ITEM_NOT_FOUND"}, true},
        FailureCase{"NoSuchFile",
                    {SecretFailureKind::Platform, "No such file or directory (os error 2)"},
                    true},
        FailureCase{"PlatformOther", {SecretFailureKind::Platform, "access denied"}, false},
        FailureCase{"UnreachableSaysNoSuchFile",
                    {SecretFailureKind::NoAccess, "Could not connect: No such file or directory"},
                    false},
        FailureCase{"Locked", {SecretFailureKind::Locked, "the collection is locked"}, false},
        FailureCase{"LockedSaysItemNotFound", {SecretFailureKind::Locked, "Item not found"}, false},
        FailureCase{"UnreachableSaysLocked",
                    {SecretFailureKind::NoAccess, "the collection is locked"},
                    false},
        FailureCase{
            "BadData", {SecretFailureKind::BadData, "item not found in valid UTF-8"}, false},
        FailureCase{"InvalidEntry", {SecretFailureKind::InvalidEntry, "bad attributes"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write, and the question whether one could be made, keep the keyring's locked state.
TEST(SecureStoreFailures, WritesKeepALockedKeyringsKind) {
    auto backend = std::make_shared<MemorySecretBackend>();
    const SecureStore store(backend);
    for (const SecretFailureKind kind : {SecretFailureKind::Locked, SecretFailureKind::NoAccess}) {
        // Both rounds use the same text, so only the kind can make `locked` differ. The one
        // planted failure answers store and can_store alike.
        backend->fail_store(SecretFailure{kind, "the default keyring collection is locked"});
        const bool locked = kind == SecretFailureKind::Locked;
        EXPECT_EQ(store.store("x", "a", "v").error().locked, locked);
        EXPECT_EQ(store.can_store("x", "a").error().locked, locked);
    }
}

TEST(SecureStoreFailures, StoreNeverReadsAFailureAsMissing) {
    auto backend = std::make_shared<MemorySecretBackend>();
    // On a load this failure would mean an absent item; a write has no such outcome and must
    // report it.
    backend->fail_store(SecretFailure{SecretFailureKind::Platform, "Item not found"});
    const SecureStore store(backend);
    EXPECT_EQ(store.store("x", "a", "v").error().message(),
              "secure storage write failed: Item not found");
}

TEST(Normalize, KeepsLowerCasedAsciiLettersAndDigitsOnly) {
    // Spaces, punctuation and the minus sign disappear, so "-25300" becomes "25300", and the "é"
    // is dropped rather than reduced to "e".
    EXPECT_EQ(normalize("Item-Not  Found! (errSec -25300) é"), "itemnotfounderrsec25300");
    EXPECT_EQ(normalize(""), "");
}

}  // namespace
}  // namespace brindlecove::runtime::secure_store
