#include "device_trust/recovery_key.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "device_trust/auth.hpp"
#include "support/base64.hpp"
#include "testing/fake_authenticator.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/p256_verify.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::device_trust::recovery_key {
namespace {

using brindlecove::testing::TempDir;
using platform::AuthOutcome;
using testing::bytes_of;

class RecoveryKeyTest : public ::testing::Test {
  protected:
    TempDir data_dir{"recovery-key-test"};
    std::shared_ptr<testing::MemorySecretBackend> backend =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::local_store::LocalStore store{backend};
    testing::FakeAuthenticator auth;
};

TEST_F(RecoveryKeyTest, CreateOnceSignAfterAuthentication) {
    auto point = get_or_create_recovery_keypair(store, data_dir.path());
    ASSERT_TRUE(point) << point.error().message;
    EXPECT_EQ((*point)[0], 0x04);
    EXPECT_EQ(get_or_create_recovery_keypair(store, data_dir.path()), point);
    EXPECT_EQ(auth.requests(), 0u);  // handing out the public key asks for nothing

    const auto message = bytes_of("recovery challenge");
    auto a = sign_with_recovery_key(store, auth, data_dir.path(), message);
    auto b = sign_with_recovery_key(store, auth, data_dir.path(), message);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(testing::verify_p256_sha256(*point, message, *a));
    EXPECT_EQ(auth.reasons(), (std::vector<std::string>{std::string(kAuthenticationReason),
                                                        std::string(kAuthenticationReason)}));
}

// Each refusal says why after the fixed first sentence.
TEST_F(RecoveryKeyTest, NoSignatureWithoutSuccess) {
    ASSERT_TRUE(get_or_create_recovery_keypair(store, data_dir.path()));
    for (auto outcome : {AuthOutcome::Cancelled, AuthOutcome::Unavailable, AuthOutcome::Failed}) {
        auth.set_outcome(outcome);
        auto signed_ = sign_with_recovery_key(store, auth, data_dir.path(), bytes_of("m"));
        ASSERT_FALSE(signed_);
        EXPECT_EQ(signed_.error(),
                  std::string(kNotAuthenticated) + " " + auth::not_completed_reason(auth, outcome));
    }
}

TEST_F(RecoveryKeyTest, AuthenticationComesBeforeTheKeyIsRead) {
    auth.set_outcome(AuthOutcome::Cancelled);
    EXPECT_TRUE(sign_with_recovery_key(store, auth, data_dir.path(), bytes_of("m"))
                    .error()
                    .message.starts_with(kNotAuthenticated));
    auth.set_outcome(AuthOutcome::Success);
    EXPECT_EQ(sign_with_recovery_key(store, auth, data_dir.path(), bytes_of("m")).error(), kNoKey);
}

TEST_F(RecoveryKeyTest, CorruptValuesHaveTheirOwnMessagesAndStay) {
    struct Case {
        std::string stored;
        std::string_view message;
    };
    const Case cases[] = {
        {"AAAA-not_base64", kNotBase64},
        {support::base64::encode(std::string(32, '\xFF')), kInvalidScalar},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.save(data_dir.path(), "recovery_computer_key", c.stored));
        EXPECT_EQ(get_or_create_recovery_keypair(store, data_dir.path()).error(), c.message);
        EXPECT_EQ(sign_with_recovery_key(store, auth, data_dir.path(), bytes_of("m")).error(),
                  c.message);
        EXPECT_EQ(**store.load(data_dir.path(), "recovery_computer_key"), c.stored);
    }
}

TEST_F(RecoveryKeyTest, ExistenceAnswersFalseForEveryFailure) {
    app::HeadlessContext app(app::HeadlessContext::Options{.data_dir = data_dir.path()});
    EXPECT_FALSE(security_recovery_key_exists(store, app));
    ASSERT_TRUE(store.save(data_dir.path(), "recovery_computer_key", "corrupt"));
    EXPECT_FALSE(security_recovery_key_exists(store, app));
    ASSERT_TRUE(store.clear(data_dir.path(), "recovery_computer_key"));
    ASSERT_TRUE(get_or_create_recovery_keypair(store, data_dir.path()));
    EXPECT_TRUE(security_recovery_key_exists(store, app));
    const app::HeadlessContext no_dir(app::HeadlessContext::Options{});
    EXPECT_FALSE(security_recovery_key_exists(store, no_dir));
}

// Two first-time requests at once must not leave a caller holding a key that was not stored.
TEST_F(RecoveryKeyTest, ConcurrentFirstRequestsMakeOneKey) {
    std::vector<std::future<std::expected<p256::PublicPoint, KeyError>>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
            return get_or_create_recovery_keypair(store, data_dir.path());
        }));
    }
    std::vector<p256::PublicPoint> points;
    for (auto& call : calls) {
        auto point = call.get();
        ASSERT_TRUE(point) << point.error().message;
        points.push_back(*point);
    }
    for (const auto& point : points)
        EXPECT_EQ(point, points.front());
    auto stored = load_signing_key(store, data_dir.path());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->public_point(), points.front());
}

}  // namespace
}  // namespace brindlecove::device_trust::recovery_key
