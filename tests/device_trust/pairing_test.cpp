/*
 * Follows a web login challenge from creation to expiry or cancellation, under a fake clock that
 * the tests move by hand. Creation takes the address from WEB_APP_URL, applies the rate limit and
 * stores the result as the one current challenge, replacing any earlier one. Status and
 * cancellation then find it by its id, and status depends on the clock at the time of the query.
 * Tests share the process environment, so they must not run in parallel threads.
 */
#include "device_trust/pairing.hpp"

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace brindlecove::device_trust::pairing {
namespace {

using testing::FakeClock;

// In seconds; the challenge fields are in milliseconds, hence the factor 1000 in the expected
// values.
constexpr std::int64_t kStart = 1'700'000'000;

class WebLoginTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("WEB_APP_URL", "https://app.example.com", 1); }
    // The environment belongs to the whole process, so the variable is removed to keep it from
    // reaching later tests.
    void TearDown() override { ::unsetenv("WEB_APP_URL"); }

    // Uses EXPECT because ASSERT needs a function that returns void. On failure the test is marked
    // failed and goes on with a default challenge.
    ChallengeDto create() {
        auto dto = web_login_create_challenge(state);
        EXPECT_TRUE(dto) << (dto ? "" : dto.error().message);
        return dto ? *dto : ChallengeDto{};
    }

    // Must be declared before the state, which is built from it.
    FakeClock clock{kStart};
    WebLoginState state{clock};
};

TEST_F(WebLoginTest, NewChallengeHasTheFormsOfItsParts) {
    const ChallengeDto dto = create();
    EXPECT_TRUE(std::regex_match(dto.challenge_id, std::regex("[A-Za-z0-9_-]{22}")))
        << dto.challenge_id;
    // The alphabet leaves out I, L, O, 0 and 1, which are easily confused.
    EXPECT_TRUE(std::regex_match(
        dto.code, std::regex("[ABCDEFGHJKMNPQRSTUVWXYZ2-9]{4}-[ABCDEFGHJKMNPQRSTUVWXYZ2-9]{4}")))
        << dto.code;
    EXPECT_TRUE(std::regex_match(
        dto.qr_payload, std::regex("https://app\\.example\\.com/pair\\?t=[A-Za-z0-9_-]{32}")))
        << dto.qr_payload;
    EXPECT_EQ(dto.status, ChallengeStatus::pending);
    EXPECT_EQ(dto.server_now_epoch_ms, kStart * 1000);
    EXPECT_EQ(dto.expires_at_epoch_ms - dto.server_now_epoch_ms, 300000);

    nlohmann::ordered_json json = dto;
    EXPECT_EQ(json.dump(), nlohmann::ordered_json({{"challengeId", dto.challenge_id},
                                                   {"code", dto.code},
                                                   {"qrPayload", dto.qr_payload},
                                                   {"status", "pending"},
                                                   {"expiresAtEpochMs", (kStart + 300) * 1000},
                                                   {"serverNowEpochMs", kStart * 1000}})
                               .dump());
}

TEST_F(WebLoginTest, AddressRules) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> payload_prefix;  // none: refused
        std::string_view message = {};
    };
    // Outer white space and all trailing slashes are removed, and a base path is kept. The scheme
    // must be lower case, something must follow it, and white space inside, including the no-break
    // space U+00A0, is refused. An unset or undecodable variable has a message of its own.
    const Case cases[] = {
        {"https://app.example.com///", "https://app.example.com/pair?t="},
        {"  https://app.example.com/ \n", "https://app.example.com/pair?t="},
        {"https://app.example.com/base/", "https://app.example.com/base/pair?t="},
        {std::nullopt, std::nullopt, kNotConnected},
        {"https://app.example.com/\xff", std::nullopt, kNotConnected},  // not valid text
        {"", std::nullopt, kInvalidAddress},
        {"   ", std::nullopt, kInvalidAddress},
        {"http://app.example.com", std::nullopt, kInvalidAddress},
        {"HTTPS://app.example.com", std::nullopt, kInvalidAddress},
        {"https://", std::nullopt, kInvalidAddress},
        {"https:///", std::nullopt, kInvalidAddress},
        {"https://app example.com", std::nullopt, kInvalidAddress},
        {"https://app\u00A0example.com", std::nullopt, kInvalidAddress},
    };
    for (const auto& c : cases) {
        // A new state for each case, so an issue time left by an accepted address cannot upset the
        // empty check on a refused one.
        WebLoginState fresh{clock};
        if (c.value) {
            ::setenv("WEB_APP_URL", c.value->c_str(), 1);
        } else {
            ::unsetenv("WEB_APP_URL");
        }
        auto dto = web_login_create_challenge(fresh);
        const std::string label = c.value.value_or("<unset>");
        if (c.payload_prefix) {
            ASSERT_TRUE(dto) << label;
            EXPECT_TRUE(dto->qr_payload.starts_with(*c.payload_prefix)) << dto->qr_payload;
            EXPECT_EQ(dto->qr_payload.size(), c.payload_prefix->size() + 32) << label;
        } else {
            ASSERT_FALSE(dto) << label;
            EXPECT_EQ(dto.error().kind, WebLoginErrorKind::Unavailable) << label;
            EXPECT_EQ(dto.error().message, c.message) << label;
            // The address is checked before anything is recorded.
            EXPECT_TRUE(fresh.store.issue_times.empty()) << label;
        }
    }
}

TEST_F(WebLoginTest, EightCodesPerSixHundredSeconds) {
    std::string last_id;
    for (int i = 0; i < 8; ++i) {
        last_id = create().challenge_id;
        clock.advance(std::chrono::seconds(1));
    }
    // Issued at kStart .. kStart+7; now kStart+8.
    auto refused = web_login_create_challenge(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WebLoginErrorKind::RateLimited);
    EXPECT_EQ(refused.error().message, kRateLimited);
    // A refused request changes neither the current challenge nor the count.
    EXPECT_EQ(state.store.current->challenge_id, last_id);
    EXPECT_EQ(state.store.issue_times.size(), 8u);

    // The first issue is 599 seconds old: still counted.
    clock.set_unix_seconds(kStart + 599);
    EXPECT_FALSE(web_login_create_challenge(state));
    // 600 seconds old: it no longer counts, and one more code may be issued.
    clock.set_unix_seconds(kStart + 600);
    EXPECT_TRUE(web_login_create_challenge(state));
    // The issue at kStart has dropped out and the one just made took its place, so eight count
    // again; the next oldest, from kStart+1, is 599 seconds old.
    EXPECT_FALSE(web_login_create_challenge(state));
}

TEST_F(WebLoginTest, StatusAcrossTheExpiry) {
    const ChallengeDto dto = create();
    clock.set_unix_seconds(kStart + 299);
    auto before = web_login_status(state, dto.challenge_id);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, ChallengeStatus::pending);
    EXPECT_EQ(before->server_now_epoch_ms, (kStart + 299) * 1000);

    clock.set_unix_seconds(kStart + 300);
    auto at = web_login_status(state, dto.challenge_id);
    ASSERT_TRUE(at);
    // The expiry second itself counts as expired: 299 seconds after creation is pending, 300 is
    // not. An expired challenge is still returned, not reported as missing.
    EXPECT_EQ(at->status, ChallengeStatus::expired);
    EXPECT_EQ(at->expires_at_epoch_ms, (kStart + 300) * 1000);
}

TEST_F(WebLoginTest, CancelledStaysCancelledAfterTheExpiry) {
    const ChallengeDto dto = create();
    EXPECT_TRUE(web_login_cancel_challenge(state, dto.challenge_id));
    EXPECT_EQ(web_login_status(state, dto.challenge_id)->status, ChallengeStatus::cancelled);
    clock.set_unix_seconds(kStart + 1000);
    // Cancellation takes precedence over expiry, even long past the 300 seconds.
    EXPECT_EQ(web_login_status(state, dto.challenge_id)->status, ChallengeStatus::cancelled);
}

TEST_F(WebLoginTest, ReplacedAndUnknownIds) {
    EXPECT_EQ(web_login_status(state, "anything").error().kind, WebLoginErrorKind::NotFound);
    // Cancelling an id that matches nothing counts as success, while asking for its status is an
    // error, so a late or repeated cancel does no harm.
    EXPECT_TRUE(web_login_cancel_challenge(state, "anything"));

    const ChallengeDto first = create();
    const ChallengeDto second = create();
    ASSERT_NE(first.challenge_id, second.challenge_id);
    auto old = web_login_status(state, first.challenge_id);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, kNotFound);

    // Cancelling the replaced id, or the id in another case, leaves the current one pending.
    EXPECT_TRUE(web_login_cancel_challenge(state, first.challenge_id));
    std::string other_case = second.challenge_id;
    for (char& c : other_case)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    // An id made only of digits, - and _ has no other case; flipping it gives the same id, and
    // cancelling that would cancel the current challenge.
    if (other_case != second.challenge_id) {
        EXPECT_TRUE(web_login_cancel_challenge(state, other_case));
        EXPECT_FALSE(web_login_status(state, other_case));
    }
    EXPECT_EQ(web_login_status(state, second.challenge_id)->status, ChallengeStatus::pending);
}

TEST_F(WebLoginTest, ClockBefore1970CountsAsZero) {
    clock.set_unix_seconds(-50);
    const ChallengeDto dto = create();
    EXPECT_EQ(dto.server_now_epoch_ms, 0);
    // The clock is raised to zero before the lifetime is added; adding 300 seconds to -50 would
    // give 250000.
    EXPECT_EQ(dto.expires_at_epoch_ms, 300000);
}

TEST(WebLoginErrorJson, KindAndMessage) {
    // The kind is written as its name, not as a number, and comes before the message.
    nlohmann::ordered_json json = WebLoginError{WebLoginErrorKind::RateLimited, "m"};
    EXPECT_EQ(json.dump(), R"({"kind":"RateLimited","message":"m"})");
}

}  // namespace
}  // namespace brindlecove::device_trust::pairing
