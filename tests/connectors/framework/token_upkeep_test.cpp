// The generation-guarded writes of a connector's token upkeep: a save or a deletion runs only
// while the generation the flow started in is current, only a refusal deletes the stored set, and
// only while the stored set is still the one that was refused; a renewal saves only over the
// set it renewed. A sign-in's save begins a new generation: what began before it writes nothing
// afterwards; its writes do not fail, its renewal answers that it was overtaken.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/framework/renewal_lane.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::connectors::framework::token_upkeep {
namespace {

struct Failure {
    std::string kind;
    std::string message;
    bool locked = false;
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
    SignInGeneration session_{lock_};
    Upkeep<Failure> upkeep_{"example", &session_, &other, &ended, &refused};
};

TEST_F(TokenUpkeepTest, WritesOnlyWhileTheSessionIsCurrent) {
    auto started = session_.current();
    ASSERT_TRUE(save(upkeep_, started, Tokens{"a"}));
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), R"({"access_token":"a"})");

    session_.end_generation([] {});
    EXPECT_EQ(save(upkeep_, started, Tokens{"b"}), std::unexpected(ended()));
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), R"({"access_token":"a"})");
    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    EXPECT_EQ(forget_if_refused(upkeep_, started, Tokens{"a"}, refusal), std::unexpected(ended()));
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));
    EXPECT_EQ(save_unless_replaced(upkeep_, started, Tokens{"a"}, Tokens{"a2"}),
              std::unexpected(ended()));
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), R"({"access_token":"a"})");
}

TEST_F(TokenUpkeepTest, OnlyARefusalDeletesTheStoredSet) {
    const auto started = session_.current();
    const Tokens used{"a"};
    backend_->put(kService, "oauth_tokens", R"({"access_token":"a"})");
    const std::expected<int, Failure> unavailable = std::unexpected(Failure{"network", "down"});
    EXPECT_EQ(forget_if_refused(upkeep_, started, used, unavailable), unavailable);
    EXPECT_EQ(forget_if_refused(upkeep_, started, used, std::expected<int, Failure>(5)), 5);
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));

    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    backend_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    const auto failed = forget_if_refused(upkeep_, started, used, refusal);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "other");
    EXPECT_TRUE(backend_->get(kService, "oauth_tokens"));

    backend_->fail_clear(std::nullopt);
    EXPECT_EQ(forget_if_refused(upkeep_, started, used, refusal), refusal);
    EXPECT_FALSE(backend_->get(kService, "oauth_tokens"));
}

// A refusal that comes back late: what the item holds by then decides what is deleted. The
// refusal is answered, or the store's failure when the item cannot be read as a set.
TEST_F(TokenUpkeepTest, ARefusalDeletesOnlyTheSetItWasMadeWith) {
    struct Case {
        const char* name;
        std::optional<std::string> held;  // the item when the refusal comes back
        bool unreadable;                  // the store fails to read it
        std::optional<std::string> left;  // the item afterwards
        bool store_failure;               // answered as other() instead of the refusal
    };
    const std::vector<Case> cases = {
        {"still the refused set", R"({"access_token":"a"})", false, std::nullopt, false},
        {"a sign-in stored another set meanwhile", R"({"access_token":"b"})", false,
         R"({"access_token":"b"})", false},
        {"nothing stored", std::nullopt, false, std::nullopt, false},
        {"an item that is not a set", "not a set", false, "not a set", true},
        {"the store cannot be read", R"({"access_token":"a"})", true, R"({"access_token":"a"})",
         true},
    };
    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.held)
            backend_->put(kService, "oauth_tokens", *c.held);
        else
            ASSERT_TRUE(backend_->clear(platform::SecretEntry{kService, "oauth_tokens"}));
        if (c.unreadable)
            backend_->fail_lookup(
                platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
        const auto answered = forget_if_refused(upkeep_, session_.current(), Tokens{"a"}, refusal);
        backend_->fail_lookup(std::nullopt);
        if (c.store_failure) {
            ASSERT_FALSE(answered);
            EXPECT_EQ(answered.error().kind, "other");
        } else {
            EXPECT_EQ(answered, refusal);
        }
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"), c.left);
    }
}

// A renewal of the set "a" that comes back late: what the item holds by then decides whether
// the renewed set is stored. A set stored meanwhile, or none, is kept as it is and the renewal
// answers that it was overtaken; the store's failure is answered when the item cannot be read as
// a set or written.
TEST_F(TokenUpkeepTest, ARenewalSavesOnlyOverTheSetItRenewed) {
    enum class Answer : std::uint8_t { stored, overtaken, store_failure };
    struct Case {
        const char* name;
        std::optional<std::string> held;  // the item when the renewed set comes back
        bool unreadable;                  // the store fails to read it
        bool unwritable;                  // the store fails to write it
        std::optional<std::string> left;  // the item afterwards
        Answer answer;
    };
    const std::string renewed_from = R"({"access_token":"a"})";
    const std::vector<Case> cases = {
        {"still the set it renewed", renewed_from, false, false, R"({"access_token":"a2"})",
         Answer::stored},
        {"a sign-in stored another set meanwhile", R"({"access_token":"b"})", false, false,
         R"({"access_token":"b"})", Answer::overtaken},
        {"nothing stored", std::nullopt, false, false, std::nullopt, Answer::overtaken},
        {"an item that is not a set", "not a set", false, false, "not a set",
         Answer::store_failure},
        {"the store cannot be read", renewed_from, true, false, renewed_from,
         Answer::store_failure},
        {"the store cannot be written", renewed_from, false, true, renewed_from,
         Answer::store_failure},
    };
    const platform::SecretFailure locked{platform::SecretFailureKind::NoAccess, "locked"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.held)
            backend_->put(kService, "oauth_tokens", *c.held);
        else
            ASSERT_TRUE(backend_->clear(platform::SecretEntry{kService, "oauth_tokens"}));
        if (c.unreadable)
            backend_->fail_lookup(locked);
        if (c.unwritable)
            backend_->fail_store(locked);
        const auto saved =
            save_unless_replaced(upkeep_, session_.current(), Tokens{"a"}, Tokens{"a2"});
        backend_->fail_lookup(std::nullopt);
        backend_->fail_store(std::nullopt);
        switch (c.answer) {
            case Answer::stored:
                EXPECT_TRUE(saved);
                break;
            case Answer::overtaken:
                EXPECT_EQ(saved, std::unexpected(other(renewal_overtaken_message("example"))));
                break;
            case Answer::store_failure:
                ASSERT_FALSE(saved);
                EXPECT_EQ(saved.error().kind, "other");
                EXPECT_NE(saved.error().message, renewal_overtaken_message("example"));
                break;
        }
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"), c.left);
    }
}

// What happened to a flow's generation between its start and its write.
enum class Meanwhile : std::uint8_t {
    nothing,
    sign_in,
    disconnect,
    sign_in_then_disconnect,
    cloud_credential,  // the cloud pull stored a credential
    cloud_credential_then_sign_in,
};

// The flow's write, a renewal's save and a refusal's deletion of a flow that started with the
// stored set "a": only a current session writes. A flow that a sign-in overtook writes nothing:
// its own write is no failure (the flow answers what it read), its renewal answers that it was
// overtaken; one whose generation ended answers ended(). A write in the current generation
// answers its own result.
TEST_F(TokenUpkeepTest, AFlowsWritesAnswerWhatBecameOfItsSession) {
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        bool ended;        // ended() answered, else what a current or replaced flow answers
        bool current;      // the writes run
        std::string held;  // the item when the flow writes
    };
    const std::string a = R"({"access_token":"a"})";
    const std::string b = R"({"access_token":"b"})";
    const std::vector<Case> cases = {
        {"nothing meanwhile", Meanwhile::nothing, false, true, a},
        {"a sign-in stored another set", Meanwhile::sign_in, false, false, b},
        {"a disconnect", Meanwhile::disconnect, true, false, a},
        {"a sign-in, then a disconnect", Meanwhile::sign_in_then_disconnect, true, false, b},
    };
    const std::expected<int, Failure> refusal = std::unexpected(Failure{"refused", "no"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->put(kService, "oauth_tokens", a);
        const auto started = session_.current();
        if (c.meanwhile == Meanwhile::sign_in ||
            c.meanwhile == Meanwhile::sign_in_then_disconnect) {
            auto signing_in = session_.current();
            ASSERT_TRUE(save(upkeep_, signing_in, Tokens{"b"}));
        }
        if (c.meanwhile == Meanwhile::disconnect ||
            c.meanwhile == Meanwhile::sign_in_then_disconnect)
            session_.end_generation([] {});

        int writes = 0;
        const auto written =
            write_if_current(upkeep_, started, [&]() -> std::expected<void, Failure> {
                EXPECT_FALSE(lock_.try_lock());
                ++writes;
                return std::unexpected(other("disk full"));
            });
        EXPECT_EQ(writes, c.current ? 1 : 0);
        if (c.ended)
            EXPECT_EQ(written, std::unexpected(ended()));
        else if (c.current)
            EXPECT_EQ(written, std::unexpected(other("disk full")));
        else
            EXPECT_TRUE(written);

        backend_->put(kService, "oauth_tokens", c.held);
        const auto saved = save_unless_replaced(upkeep_, started, Tokens{"a"}, Tokens{"a2"});
        if (c.ended)
            EXPECT_EQ(saved, std::unexpected(ended()));
        else if (c.current)
            EXPECT_TRUE(saved);
        else
            EXPECT_EQ(saved, std::unexpected(other(renewal_overtaken_message("example"))));
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"),
                  c.current ? R"({"access_token":"a2"})" : c.held);

        backend_->put(kService, "oauth_tokens", c.held);
        const auto forgotten = forget_if_refused(upkeep_, started, Tokens{"a"}, refusal);
        EXPECT_EQ(forgotten, c.ended ? std::unexpected(ended()) : refusal);
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"),
                  c.current ? std::nullopt : std::optional<std::string>(c.held));
    }
}

// A sign-in's save stores its set and begins its own generation, in which the sign-in goes on: the
// flows begun before it no longer write. A sign-in overtaken by a newer one or by a disconnect,
// or whose set cannot be stored, stores nothing and begins nothing.
TEST_F(TokenUpkeepTest, ASignInsSaveBeginsItsOwnSession) {
    struct Case {
        const char* name;
        Meanwhile meanwhile;  // between the sign-in's start and its save
        bool unwritable;      // the store fails to write
        std::optional<Failure> answer;
        std::string left;  // the item afterwards
        bool begins;
    };
    const std::string a = R"({"access_token":"a"})";
    const std::string c_set = R"({"access_token":"c"})";
    const std::vector<Case> cases = {
        {"nothing meanwhile", Meanwhile::nothing, false, std::nullopt, R"({"access_token":"b"})",
         true},
        {"another sign-in stored meanwhile", Meanwhile::sign_in, false,
         other(std::string(kSignInReplaced)), c_set, false},
        {"a credential from the cloud stored meanwhile", Meanwhile::cloud_credential, false,
         other(std::string(kSignInReplacedFromCloud)), c_set, false},
        {"a credential from the cloud, then another sign-in",
         Meanwhile::cloud_credential_then_sign_in, false, other(std::string(kSignInReplaced)),
         c_set, false},
        {"a disconnect meanwhile", Meanwhile::disconnect, false, ended(), a, false},
        {"the store cannot be written", Meanwhile::nothing, true, std::nullopt, a, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->put(kService, "oauth_tokens", a);
        const auto older = session_.current();
        auto signing_in = session_.current();
        if (c.meanwhile == Meanwhile::cloud_credential ||
            c.meanwhile == Meanwhile::cloud_credential_then_sign_in) {
            auto pulled = session_.current();
            session_.begin_generation(
                pulled,
                [&] {
                    backend_->put(kService, "oauth_tokens", c_set);
                    return true;
                },
                SignInGeneration::Begun::cloud);
        }
        if (c.meanwhile == Meanwhile::sign_in ||
            c.meanwhile == Meanwhile::cloud_credential_then_sign_in) {
            auto newer = session_.current();
            ASSERT_TRUE(save(upkeep_, newer, Tokens{"c"}));
        }
        if (c.meanwhile == Meanwhile::disconnect)
            session_.end_generation([] {});
        if (c.unwritable)
            backend_->fail_store(
                platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
        const auto before = signing_in;
        const auto saved = save(upkeep_, signing_in, Tokens{"b"});
        backend_->fail_store(std::nullopt);

        if (c.unwritable) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().kind, "other");
        } else if (c.answer) {
            EXPECT_EQ(saved, std::unexpected(*c.answer));
        } else {
            EXPECT_TRUE(saved);
        }
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"), c.left);
        EXPECT_EQ(signing_in != before, c.begins);
        if (!c.begins)
            continue;
        // The sign-in writes in its generation; the flow begun before it writes nothing.
        EXPECT_EQ(signing_in, session_.current());
        int writes = 0;
        const auto count = [&]() -> std::expected<void, Failure> {
            ++writes;
            return {};
        };
        EXPECT_TRUE(write_if_current(upkeep_, older, count));
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(write_if_current(upkeep_, signing_in, count));
        EXPECT_EQ(writes, 1);
    }
}

// A set that renews with a refresh token the provider accepts once.
struct Rotating {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;
    bool operator==(const Rotating&) const = default;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<Rotating>("Rotating",
                                               field("access_token", &Rotating::access_token),
                                               field("refresh_token", &Rotating::refresh_token),
                                               field("expires_at", &Rotating::expires_at));
    }
};

constexpr std::int64_t kNow = 1'700'000'000;

// A renewal whose renewed set cannot be stored (the store locked when it came back) keeps that
// set, and the next renewal of the same stored set stores it without asking the provider, or,
// once it has expired, renews from its refresh token, never from the spent one. What the store
// holds by then decides: another set stored meanwhile takes no kept set.
TEST_F(TokenUpkeepTest, ARenewedSetThatCannotBeStoredIsStoredByTheNextRenewal) {
    enum class Failing : std::uint8_t { write, read };
    struct Case {
        const char* name;
        Failing failing;                    // what of the store fails at the first renewal
        std::int64_t next_at;               // the time of the next renewal
        std::optional<Rotating> signed_in;  // a set a sign-in stored between the two renewals
        std::vector<std::string> sent;      // the refresh tokens the provider was sent
        Rotating left;                      // the set stored afterwards
    };
    const Rotating stored{"at-0", "rt-0", kNow - 1};
    const Rotating first{"at-1", "rt-1", kNow + 3600};
    const Rotating b{"at-b", "rt-b", kNow - 1};
    const std::vector<Case> cases = {
        {"the write failed, the kept set still lasts",
         Failing::write,
         kNow + 10,
         std::nullopt,
         {"rt-0"},
         first},
        {"the read failed, the kept set still lasts",
         Failing::read,
         kNow + 10,
         std::nullopt,
         {"rt-0"},
         first},
        {"the kept set has expired",
         Failing::write,
         kNow + 4000,
         std::nullopt,
         {"rt-0", "rt-1"},
         Rotating{"at-2", "rt-2", kNow + 4000 + 3600}},
        {"a sign-in stored another set meanwhile",
         Failing::write,
         kNow + 10,
         b,
         {"rt-0", "rt-b"},
         Rotating{"at-2", "rt-2", kNow + 10 + 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenewalLanes lanes;
        Upkeep<Failure> upkeep = upkeep_;
        upkeep.lanes = &lanes;
        std::vector<std::string> sent;
        std::int64_t now = kNow;
        const auto provider = [&](const Rotating& from) -> std::expected<Rotating, Failure> {
            sent.push_back(from.refresh_token);
            const std::string n = std::to_string(sent.size());
            return Rotating{"at-" + n, "rt-" + n, now + 3600};
        };
        backend_->put(kService, "oauth_tokens", support::json::to_text(stored));

        const platform::SecretFailure locked{platform::SecretFailureKind::NoAccess, "locked"};
        if (c.failing == Failing::write)
            backend_->fail_store(locked);
        else
            backend_->fail_lookup(locked);
        const auto failed = renew_and_save(upkeep, session_.current(), stored, now, provider);
        backend_->fail_store(std::nullopt);
        backend_->fail_lookup(std::nullopt);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, "other");
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"), support::json::to_text(stored));

        std::uint64_t started = session_.current();
        Rotating from = stored;
        if (c.signed_in) {
            ASSERT_TRUE(save(upkeep, started, *c.signed_in));
            from = *c.signed_in;
        }
        now = c.next_at;
        const auto next = renew_and_save(upkeep, started, from, now, provider);
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(*next, c.left);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(backend_->get(kService, "oauth_tokens"), support::json::to_text(c.left));
    }
}

// A kept set is stored once: the renewal after the one that stored it renews the stored set as
// usual; and a store that still fails keeps it for the renewal after.
TEST_F(TokenUpkeepTest, AKeptSetWaitsUntilTheStoreTakesIt) {
    RenewalLanes lanes;
    Upkeep<Failure> upkeep = upkeep_;
    upkeep.lanes = &lanes;
    int asked = 0;
    const auto provider = [&](const Rotating& from) -> std::expected<Rotating, Failure> {
        ++asked;
        return Rotating{from.access_token + "+", from.refresh_token + "+", kNow + 3600};
    };
    const Rotating stored{"at", "rt", kNow - 1};
    backend_->put(kService, "oauth_tokens", support::json::to_text(stored));
    backend_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_FALSE(renew_and_save(upkeep, session_.current(), stored, kNow, provider));
    EXPECT_FALSE(renew_and_save(upkeep, session_.current(), stored, kNow, provider));
    backend_->fail_store(std::nullopt);
    EXPECT_EQ(asked, 1);
    const auto kept = renew_and_save(upkeep, session_.current(), stored, kNow, provider);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refresh_token, "rt+");
    EXPECT_EQ(asked, 1);
    const auto again = renew_and_save(upkeep, session_.current(), *kept, kNow, provider);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->refresh_token, "rt++");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(backend_->get(kService, "oauth_tokens"), support::json::to_text(*again));
}

// A renewal whose generation moved on, before the provider was asked or while it answered: the
// provider is not asked for a generation that is gone, nothing is stored, and the renewal
// answers ended() after a disconnect and that it was overtaken after a newer sign-in or a
// credential from the cloud, whatever the provider answered. Its flow so gets no set of the old
// account to go on with.
TEST_F(TokenUpkeepTest, AnOvertakenRenewalNeverAnswersASet) {
    enum class When : std::uint8_t { before, during };
    enum class Answer : std::uint8_t { renewed, overtaken, ended };
    struct Case {
        const char* name;
        When when;
        Meanwhile meanwhile;
        bool provider_refuses;
        bool asked;  // the provider was asked
        Answer answer;
        std::string left;  // the item afterwards
    };
    const Rotating a{"at-a", "rt-a", kNow - 1};
    const Rotating b{"at-b", "rt-b", kNow + 3600};
    const std::string stored_a = support::json::to_text(a);
    const std::string stored_b = support::json::to_text(b);
    const std::string renewed = support::json::to_text(Rotating{"at-1", "rt-1", kNow + 3600});
    const std::vector<Case> cases = {
        {"nothing meanwhile", When::during, Meanwhile::nothing, false, true, Answer::renewed,
         renewed},
        {"a sign-in while the provider answered", When::during, Meanwhile::sign_in, false, true,
         Answer::overtaken, stored_b},
        {"a credential from the cloud while the provider answered", When::during,
         Meanwhile::cloud_credential, false, true, Answer::overtaken, stored_b},
        {"a sign-in while the provider refused", When::during, Meanwhile::sign_in, true, true,
         Answer::overtaken, stored_b},
        {"a disconnect while the provider answered", When::during, Meanwhile::disconnect, false,
         true, Answer::ended, ""},
        {"a sign-in before the provider was asked", When::before, Meanwhile::sign_in, false, false,
         Answer::overtaken, stored_b},
        {"a disconnect before the provider was asked", When::before, Meanwhile::disconnect, false,
         false, Answer::ended, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenewalLanes lanes;
        Upkeep<Failure> upkeep = upkeep_;
        upkeep.lanes = &lanes;
        backend_->put(kService, "oauth_tokens", stored_a);
        const std::uint64_t started = session_.current();
        const auto meanwhile = [&] {
            std::uint64_t other_flow = session_.current();
            switch (c.meanwhile) {
                case Meanwhile::sign_in:
                    ASSERT_TRUE(save(upkeep, other_flow, b));
                    break;
                case Meanwhile::cloud_credential:
                    session_.begin_generation(
                        other_flow,
                        [&] {
                            backend_->put(kService, "oauth_tokens", stored_b);
                            return true;
                        },
                        SignInGeneration::Begun::cloud);
                    break;
                case Meanwhile::disconnect:
                    session_.end_generation([&] {
                        (void)backend_->clear(platform::SecretEntry{kService, "oauth_tokens"});
                    });
                    break;
                default:
                    break;
            }
        };
        if (c.when == When::before)
            meanwhile();
        bool asked = false;
        const auto answered = renew_and_save(
            upkeep, started, a, kNow, [&](const Rotating&) -> std::expected<Rotating, Failure> {
                asked = true;
                meanwhile();
                if (c.provider_refuses)
                    return std::unexpected(Failure{"refused", "no"});
                return Rotating{"at-1", "rt-1", kNow + 3600};
            });
        EXPECT_EQ(asked, c.asked);
        switch (c.answer) {
            case Answer::renewed:
                ASSERT_TRUE(answered);
                EXPECT_EQ(answered->access_token, "at-1");
                break;
            case Answer::overtaken:
                EXPECT_EQ(answered, std::unexpected(other(renewal_overtaken_message("example"))));
                break;
            case Answer::ended:
                EXPECT_EQ(answered, std::unexpected(ended()));
                break;
        }
        EXPECT_EQ(backend_->get(kService, "oauth_tokens").value_or(""), c.left);
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework::token_upkeep
