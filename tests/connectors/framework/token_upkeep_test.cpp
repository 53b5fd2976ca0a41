// The session-guarded writes of a connector's token upkeep: a save or a deletion runs only
// while the session the flow started in is current, and only a refusal deletes the stored set.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "connectors/framework/session_generation.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::connectors::framework::token_upkeep {
namespace {

struct Failure {
    std::string kind;
    std::string message;
    bool operator==(const Failure&) const = default;
};

Failure other(std::string message) {
    return {"other", std::move(message)};
}
Failure ended() {
    return {"ended", "no session"};
}
bool refused(const Failure& failure) {
    return failure.kind == "refused";
}

struct Tokens {
    std::string access_token;
    bool operator==(const Tokens&) const = default;
    static constexpr auto json_fields() {
        return support::json::record<Tokens>(
            "Tokens", support::json::field("access_token", &Tokens::access_token));
    }
};

constexpr const char* kService = "com.brindlecove.desktop.example";

class TokenUpkeepTest : public ::testing::Test {
  protected:
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::ScopedServices services_{runtime::Services{.secrets = backend_}};
    std::mutex lock_;
    SessionGeneration session_{lock_};
    Upkeep<Failure> upkeep_{"example", &session_, &other, &ended, &refused};
};

TEST_F(TokenUpkeepTest, WritesOnlyWhileTheSessionIsCurrent) {
    const auto started = session_.current();
    ASSERT_TRUE(save(upkeep_, started, Tokens{"a"}));
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), R"({"access_token":"a"})");

    session_.end_session([] {});
    EXPECT_EQ(save(upkeep_, started, Tokens{"b"}), std::unexpected(ended()));
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), R"({"access_token":"a"})");
    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    EXPECT_EQ(forget_if_refused(upkeep_, started, refusal), std::unexpected(ended()));
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));
}

TEST_F(TokenUpkeepTest, OnlyARefusalDeletesTheStoredSet) {
    const auto started = session_.current();
    backend_->put(kService, "oauth_tokens", R"({"access_token":"a"})");
    const std::expected<int, Failure> unavailable = std::unexpected(Failure{"network", "down"});
    EXPECT_EQ(forget_if_refused(upkeep_, started, unavailable), unavailable);
    EXPECT_EQ(forget_if_refused(upkeep_, started, std::expected<int, Failure>(5)), 5);
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));

    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    backend_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    const auto failed = forget_if_refused(upkeep_, started, refusal);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "other");
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));

    backend_->fail_clear(std::nullopt);
    EXPECT_EQ(forget_if_refused(upkeep_, started, refusal), refusal);
    EXPECT_FALSE(backend_->get(kService, "oauth_tokens"));
}

}  // namespace
}  // namespace brindlecove::connectors::framework::token_upkeep
