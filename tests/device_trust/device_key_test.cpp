/*
 * Exercises the device identity key through a real local store whose secret backend is held in
 * memory, with a temporary data directory for each test. Asking for the public key creates the key
 * on first use, while signing only uses a key that exists. The tests therefore ask for the public
 * key first wherever a signature should succeed, and check the stored value and error results
 * around that order.
 */
#include "device_trust/device_key.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "support/base64.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/p256_verify.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::device_trust::device_key {
namespace {

namespace fs = std::filesystem;
using app::HeadlessContext;
using brindlecove::testing::TempDir;

class DeviceKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<HeadlessContext>(
            HeadlessContext::Options{.data_dir = data_dir.path()});
    }

    // Both dereferences are unchecked, so call this only after a value has been stored.
    std::string stored() { return **store.load(data_dir.path(), "device_identity_key"); }

    TempDir data_dir{"device-key-test"};
    std::unique_ptr<HeadlessContext> app;
    // Declared before the store, which is built from it, and kept here so that a test can make
    // lookups fail.
    std::shared_ptr<testing::MemorySecretBackend> backend =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::local_store::LocalStore store{backend};
};

TEST_F(DeviceKeyTest, SignBeforeAnyKeyThenCreateOnceAndSignDeterministically) {
    const std::string challenge = support::base64::encode(std::string_view("cloud challenge"));
    EXPECT_EQ(sign(store, *app, challenge).error(), kNoKey);

    auto first = public_key(store, *app);
    ASSERT_TRUE(first) << first.error().message;
    // 88 base64 characters carry a 65-byte uncompressed P-256 point. Its leading byte 0x04 starts
    // with the bits 000001, which base64 writes as B.
    EXPECT_EQ(first->size(), 88u);
    EXPECT_EQ((*first)[0], 'B');
    EXPECT_EQ(public_key(store, *app), first);
    // 32 bytes of private key encode to 44 characters, padding included.
    EXPECT_EQ(stored().size(), 44u);

    // Whitespace around the challenge is ignored. Equal signatures also need a deterministic
    // nonce, as a random one would make them differ.
    auto a = sign(store, *app, "  " + challenge + "\n");
    auto b = sign(store, *app, challenge);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(testing::verify_p256_sha256(*support::base64::decode(*first),
                                            testing::bytes_of("cloud challenge"),
                                            *support::base64::decode(*a)));
}

TEST_F(DeviceKeyTest, MalformedChallengeIsReportedWithOrWithoutAKey) {
    // In order: characters outside the alphabet, missing padding, padding in the middle, non-zero
    // leftover bits (R is 010001, and its last four bits should be 0), and a space inside the
    // text.
    const char* malformed[] = {"not base64!", "YWI", "YWI=YWI=", "YR==", "YW Jj"};
    for (const char* challenge : malformed)
        EXPECT_EQ(sign(store, *app, challenge).error(), kChallengeNotBase64) << challenge;
    // Creates the key. Before this, the challenge error had to win over kNoKey.
    ASSERT_TRUE(public_key(store, *app));
    for (const char* challenge : malformed)
        EXPECT_EQ(sign(store, *app, challenge).error(), kChallengeNotBase64) << challenge;
}

TEST_F(DeviceKeyTest, CorruptValueIsReportedAndNeverReplaced) {
    // The second value is valid base64 of the right length, so decoding and a size check alone
    // would accept it.
    for (const std::string& corrupt :
         {std::string("not base64"), support::base64::encode(std::string(32, '\0'))}) {
        ASSERT_TRUE(store.save(data_dir.path(), "device_identity_key", corrupt));
        EXPECT_EQ(public_key(store, *app).error(), kCorrupt);
        // The challenge is valid base64 for "abc", so the error can only come from the stored
        // value.
        EXPECT_EQ(sign(store, *app, "YWJj").error(), kCorrupt);
        EXPECT_EQ(stored(), corrupt);
    }
}

TEST_F(DeviceKeyTest, ForgetThenANewKey) {
    EXPECT_TRUE(forget(store, *app));  // nothing stored: still fine
    auto first = public_key(store, *app);
    ASSERT_TRUE(first);
    EXPECT_TRUE(forget(store, *app));
    EXPECT_EQ(sign(store, *app, "YWJj").error(), kNoKey);
    auto second = public_key(store, *app);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
}

// The store's failure is answered with its text, and a locked keyring's with its locked state.
TEST_F(DeviceKeyTest, StoreFailuresPassThroughUnchanged) {
    for (const platform::SecretFailureKind kind :
         {platform::SecretFailureKind::NoAccess, platform::SecretFailureKind::Locked}) {
        SCOPED_TRACE(static_cast<int>(kind));
        backend->fail_lookup(platform::SecretFailure{kind, "locked"});
        auto failed = public_key(store, *app);
        ASSERT_FALSE(failed);
        // The text is the same for both kinds; only the locked flag tells them apart.
        EXPECT_EQ(failed.error(), (KeyError{"secure storage read failed: locked",
                                            kind == platform::SecretFailureKind::Locked}));
        // A failed read must not be taken for a missing key, which would write a new one here.
        EXPECT_FALSE(fs::exists(data_dir / "secure_store" / "device_identity_key.enc.json"));
    }
}

TEST_F(DeviceKeyTest, UnresolvedDataDirectory) {
    const HeadlessContext no_dir(HeadlessContext::Options{});
    const std::string expected =
        "could not resolve this device's data directory: no application data directory";
    EXPECT_EQ(public_key(store, no_dir).error(), expected);
    EXPECT_EQ(sign(store, no_dir, "YWJj").error(), expected);
    // Forgetting succeeds when no key is stored, but not when the directory itself is unknown.
    EXPECT_EQ(forget(store, no_dir).error(), expected);
}

}  // namespace
}  // namespace brindlecove::device_trust::device_key
