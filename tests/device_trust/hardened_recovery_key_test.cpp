/*
 * Takes the hardened recovery key through creation, lookup, signing behind local authentication,
 * and deletion. The functions under test work through a secure store and an authenticator, and the
 * tests put fakes behind both. The fixture and the store share one backend object, so a test can
 * plant values or failures there and watch how they surface in results. Call counts on the fakes
 * show how far an operation got before it stopped.
 */
#include "device_trust/hardened_recovery_key.hpp"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_trust/auth.hpp"
#include "support/base64.hpp"
#include "testing/fake_authenticator.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/p256_verify.hpp"

namespace brindlecove::device_trust::hardened_recovery_key {
namespace {

using platform::AuthOutcome;
using platform::SecretFailure;
using platform::SecretFailureKind;
using testing::bytes_of;

// Spelled out here so that the direct backend lookups fail if the service name changes; keys
// already stored under the old name would no longer be found.
constexpr const char* kService = "com.brindlecove.desktop.recovery-key.hardened.v1";

class HardenedKeyTest : public ::testing::Test {
  protected:
    std::shared_ptr<testing::MemorySecretBackend> backend =
        std::make_shared<testing::MemorySecretBackend>();
    // Must stay below the backend member: members are initialised in declaration order, and this
    // one reads that pointer.
    runtime::secure_store::SecureStore store{backend};
    testing::FakeAuthenticator auth;
};

TEST_F(HardenedKeyTest, CreateReportSignDelete) {
    EXPECT_FALSE(hardened_recovery_keypair_exists(store));
    auto point = get_or_create_hardened_recovery_keypair(store);
    ASSERT_TRUE(point) << point.error().message;
    EXPECT_TRUE(backend->get(kService, std::string(kAccount)));
    // The second result is compared with the first as a whole, so it must succeed and return the
    // same point, not a new key's.
    EXPECT_EQ(get_or_create_hardened_recovery_keypair(store), point);
    EXPECT_TRUE(hardened_recovery_keypair_exists(store));

    const HardenedRecoveryKeyDto dto = to_dto(*point);
    EXPECT_EQ(dto.public_key_base64, support::base64::encode(*point));
    EXPECT_EQ(dto.protection_type, "keychain_user_presence_wrapped_p256");
    nlohmann::ordered_json json = dto;
    EXPECT_EQ(json.dump(),
              nlohmann::ordered_json({{"publicKeyBase64", dto.public_key_base64},
                                      {"protectionType", dto.protection_type},
                                      {"protectionDescription", kProtectionDescription}})
                  .dump());

    const auto message = bytes_of("hardened challenge");
    auto signature = sign(store, auth, message);
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_TRUE(testing::verify_p256_sha256(*point, message, *signature));
    EXPECT_EQ(auth.reasons(), std::vector<std::string>{std::string(kAuthenticationReason)});

    EXPECT_TRUE(delete_hardened_recovery_keypair(store));
    EXPECT_FALSE(hardened_recovery_keypair_exists(store));
    EXPECT_TRUE(delete_hardened_recovery_keypair(store));  // none left: still fine
    auto next = get_or_create_hardened_recovery_keypair(store);
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *point);
}

// Each refusal carries why local authentication was not completed.
TEST_F(HardenedKeyTest, NoSignatureWithoutSuccess) {
    // Without a stored key, signing stops before authentication, and the outcomes below would have
    // no effect.
    ASSERT_TRUE(get_or_create_hardened_recovery_keypair(store));
    for (auto outcome : {AuthOutcome::Cancelled, AuthOutcome::Unavailable, AuthOutcome::Failed}) {
        auth.set_outcome(outcome);
        auto signature = sign(store, auth, bytes_of("m"));
        ASSERT_FALSE(signature);
        EXPECT_EQ(hardened_key_error_to_string(signature.error()),
                  "signing failed, or local authentication was not completed: " +
                      auth::not_completed_reason(auth, outcome));
    }
}

// The key is looked up before the user is asked, so a missing key costs no prompt.
TEST_F(HardenedKeyTest, SigningWithoutAKeyAsksForNothing) {
    auto signature = sign(store, auth, bytes_of("m"));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().message, "no hardened recovery key exists on this computer");
    EXPECT_EQ(auth.requests(), 0u);
}

TEST_F(HardenedKeyTest, LookupFailure) {
    backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, "the collection is locked"});
    // A failed lookup reads as false here, so false does not prove that no key exists; the calls
    // below return the reason.
    EXPECT_FALSE(hardened_recovery_keypair_exists(store));
    const std::string expected =
        "keyring search for the hardened recovery key failed: secure storage read failed: the "
        "collection is locked";
    EXPECT_EQ(get_or_create_hardened_recovery_keypair(store).error().message, expected);
    EXPECT_EQ(sign(store, auth, bytes_of("m")).error().message, expected);
    EXPECT_EQ(delete_hardened_recovery_keypair(store).error().message, expected);
    // A failed search must not be taken for an absent key, or creation could write a new key over
    // one that is merely locked.
    EXPECT_EQ(backend->store_calls(), 0u);
    EXPECT_EQ(auth.requests(), 0u);
}

TEST_F(HardenedKeyTest, WriteAndDeleteFailures) {
    backend->fail_store(SecretFailure{SecretFailureKind::NoAccess, "refused"});
    EXPECT_EQ(get_or_create_hardened_recovery_keypair(store).error().message,
              "storing the hardened recovery key failed: secure storage write failed: refused");
    backend->fail_store(std::nullopt);
    ASSERT_TRUE(get_or_create_hardened_recovery_keypair(store));
    backend->fail_clear(SecretFailure{SecretFailureKind::NoAccess, "refused"});
    EXPECT_EQ(delete_hardened_recovery_keypair(store).error().message,
              "failed to delete the hardened recovery key: secure storage delete failed: refused");
    EXPECT_TRUE(hardened_recovery_keypair_exists(store));
}

TEST_F(HardenedKeyTest, CorruptValueIsReportedKeptAndRemovable) {
    backend->put(kService, std::string(kAccount), "garbage");
    EXPECT_FALSE(hardened_recovery_keypair_exists(store));
    // An unreadable value is an error, not an absence: creation refuses to replace it, and
    // deletion, which does not need a readable key, is the way to start again.
    EXPECT_EQ(get_or_create_hardened_recovery_keypair(store).error().message,
              "the stored hardened recovery key is corrupt");
    EXPECT_EQ(backend->get(kService, std::string(kAccount)), "garbage");
    EXPECT_TRUE(delete_hardened_recovery_keypair(store));
    EXPECT_EQ(backend->item_count(), 0u);
}

TEST_F(HardenedKeyTest, ConcurrentFirstRequestsMakeOneKey) {
    std::vector<std::future<std::expected<p256::PublicPoint, HardenedKeyError>>> calls;
    for (int i = 0; i < 8; ++i) {
        // The async policy runs each call on its own thread; the default policy may defer calls
        // until get(), where they would run one after another.
        calls.push_back(std::async(std::launch::async,
                                   [&] { return get_or_create_hardened_recovery_keypair(store); }));
    }
    std::vector<p256::PublicPoint> points;
    for (auto& call : calls)
        points.push_back(*call.get());
    for (const auto& point : points)
        EXPECT_EQ(point, points.front());
    // Read after every future has been collected. One write for eight calls shows that the rest
    // took the key already stored.
    EXPECT_EQ(backend->store_calls(), 1u);
}

TEST(HardenedKeyError, PageMessage) {
    // An Other error passes its message through unchanged, while MissingEntitlement puts fixed
    // text in front of it.
    EXPECT_EQ(hardened_key_error_to_string({HardenedKeyErrorKind::Other, "plain"}), "plain");
    EXPECT_EQ(hardened_key_error_to_string({HardenedKeyErrorKind::MissingEntitlement, "why"}),
              "Recovery Key security gate failed (errSecMissingEntitlement): why");
}

}  // namespace
}  // namespace brindlecove::device_trust::hardened_recovery_key
