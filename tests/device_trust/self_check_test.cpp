#include "device_trust/self_check.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_authenticator.hpp"
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::device_trust {
namespace {

using platform::SecretFailure;
using platform::SecretFailureKind;

constexpr const char* kService = "com.brindlecove.desktop.platform-self-check";
constexpr const char* kAccount = "platform-self-check-disposable-account";

// Answers a chosen value on every read, whatever was stored.
class RewritingBackend final : public platform::SecretBackend {
  public:
    explicit RewritingBackend(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    std::expected<std::optional<std::string>, SecretFailure> lookup(
        const platform::SecretEntry&) override {
        return answer_;
    }
    std::expected<void, SecretFailure> store(const platform::SecretEntry&,
                                             std::string_view) override {
        return {};
    }
    std::expected<void, SecretFailure> clear(const platform::SecretEntry&) override {
        ++clears;
        return {};
    }
    std::expected<void, SecretFailure> can_store(const platform::SecretEntry&) override {
        return {};
    }
    int clears = 0;

  private:
    std::optional<std::string> answer_;
};

std::string json_of(const PlatformSelfCheckDto& dto) {
    return nlohmann::ordered_json(dto).dump();
}

class SelfCheckTest : public ::testing::Test {
  protected:
    std::shared_ptr<testing::MemorySecretBackend> backend =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::secure_store::SecureStore store{backend};
    testing::FakeAuthenticator auth;
};

TEST_F(SelfCheckTest, PassingCheckLeavesNoItem) {
    auth.set_kind("Account password");
    EXPECT_EQ(
        json_of(run_platform_self_check(auth, store)),
        R"({"os":"linux","biometricsAvailable":true,"biometricsKind":"Account password",)"
        R"("biometricsReason":null,"secureStore":{"passed":true,"error":null},"filesNotPrivate":null})");
    EXPECT_EQ(backend->store_calls(), 1u);
    EXPECT_EQ(backend->clear_calls(), 1u);
    EXPECT_EQ(backend->item_count(), 0u);
}

TEST_F(SelfCheckTest, UnavailableAuthenticationGivesItsReasonAndNoKind) {
    auth.set_availability({false, "No polkit authentication agent is running in this session."});
    EXPECT_EQ(json_of(run_platform_self_check(auth, store)),
              R"({"os":"linux","biometricsAvailable":false,"biometricsKind":null,)"
              R"("biometricsReason":"No polkit authentication agent is running in this session.",)"
              R"("secureStore":{"passed":true,"error":null},"filesNotPrivate":null})");
}

TEST_F(SelfCheckTest, FailedJobsTakeTheirStandIns) {
    auth.throw_on_availability(true);
    auto dto = run_platform_self_check(auth, store);
    EXPECT_FALSE(dto.biometrics_available);
    EXPECT_EQ(dto.biometrics_reason, "Authentication check failed.");
    EXPECT_EQ(dto.biometrics_kind, std::nullopt);

    auth.throw_on_availability(false);
    auth.throw_on_kind(true);
    dto = run_platform_self_check(auth, store);
    EXPECT_TRUE(dto.biometrics_available);
    EXPECT_EQ(dto.biometrics_kind, std::nullopt);
    EXPECT_EQ(dto.biometrics_reason, std::nullopt);
}

TEST_F(SelfCheckTest, RefusedWriteSkipsTheReadButStillRemoves) {
    backend->fail_store(SecretFailure{SecretFailureKind::NoAccess, "collection is locked"});
    const auto result = run_secure_store_self_check(store);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.error, "secure storage write failed: collection is locked");
    EXPECT_EQ(backend->lookup_calls(), 0u);
    EXPECT_EQ(backend->clear_calls(), 1u);
}

TEST_F(SelfCheckTest, FailedReadIsReportedAndTheItemRemoved) {
    backend->fail_lookup(SecretFailure{SecretFailureKind::NoAccess, "timed out"});
    const auto result = run_secure_store_self_check(store);
    EXPECT_EQ(result.error, "secure storage read failed: timed out");
    EXPECT_EQ(backend->item_count(), 0u);
}

TEST_F(SelfCheckTest, FailedRemovalIsNotReported) {
    backend->fail_clear(SecretFailure{SecretFailureKind::NoAccess, "refused"});
    const auto result = run_secure_store_self_check(store);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(backend->get(kService, kAccount), "iavhzztl-gxdz-pqreb-jrrhhdfeck-bewha");
}

TEST(SelfCheckRoundTrip, UnexpectedValues) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "round trip returned an unexpected value: None"},
        {"other", R"(round trip returned an unexpected value: Some("other"))"},
        {"a\"b\\c\nd", R"(round trip returned an unexpected value: Some("a\"b\\c\nd"))"},
    };
    for (const auto& [answer, message] : cases) {
        auto backend = std::make_shared<RewritingBackend>(answer);
        const auto result =
            run_secure_store_self_check(runtime::secure_store::SecureStore(backend));
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.error, message);
        EXPECT_EQ(backend->clears, 1);
    }
}

}  // namespace
}  // namespace brindlecove::device_trust
