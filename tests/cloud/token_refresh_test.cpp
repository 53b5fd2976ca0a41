/*
 * Runs token renewals against two fake servers, one for the cloud and one for the provider. A
 * renewal reads the session, settles which account the stored set belongs to, lists workspaces and
 * identities, and posts the refresh; some failures then lead to the connector's own renewal. The
 * fixture plays the connector: its hooks load and save a token set in memory, while a secret store
 * beside it shows whether the stored item was deleted. Lanes remember the last renewed set per
 * provider, so cases that must start afresh bring lanes of their own. Several tests change the
 * stored set or the sign-in generation from inside a server's handler, which places the change in
 * the middle of a renewal.
 */
#include "cloud/token_refresh.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "cloud/identity_map.hpp"
#include "connectors/all.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/request_gate.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::cloud::token_refresh {
namespace {

namespace fs = std::filesystem;
namespace http = support::http;
using brindlecove::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Stored as the session in SetUp and expected back in the Authorization header. It is also one of
// kSecrets, so a log line that shows it fails the test.
constexpr std::string_view kSession = "cloud-session-1";
constexpr std::string_view kWorkspaces = "/api/v1/workspaces";
constexpr std::string_view kRefresh = "/api/v1/platform-identities/refresh-tokens";
// 2030-01-01T00:00:00Z
constexpr std::int64_t k2030 = 1'893'456'000;
// The fake clock starts here, so expiries can be compared to the second. It lies before k2030,
// which makes an expiry in 2030 one that still lasts.
constexpr std::int64_t kNow = 1'700'000'000;

// Puts the id in as it stands, without escaping, so it suits plain ids; the test of unusual ids
// spells out its target itself.
std::string identities_path(std::string_view workspace) {
    return fmt::format("/api/v1/workspaces/{}/platform-identities", workspace);
}

// ---- A connector to renew ----

struct TestTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    // Unix seconds, already reduced by the 60-second margin when it comes from a stated expiry.
    std::int64_t expires_at = 0;
    std::string scope;

    // Tests compare whole sets, so a lost scope or a shifted expiry fails them just as a wrong
    // token does.
    bool operator==(const TestTokens&) const = default;
};

// The kind steers what happens to the stored set: AuthorizationRequired from the local renewal has
// it deleted, while Network keeps it. NotConnected answers a renewal whose sign-in ended in the
// meantime.
enum class TestErrorKind { AuthorizationRequired, NotConnected, Network, Storage, Other };

struct TestError {
    TestErrorKind kind;
    std::string message;
    // The hooks below leave this false. It is expected to be true when deleting the stored set
    // fails because the keyring is locked.
    bool locked = false;

    bool operator==(const TestError&) const = default;
};

struct ProviderAnswer {
    std::string access_token;
    std::int64_t expires_in = 0;
    std::optional<std::string> refresh_token;  // a rotated one, when the provider rotates

    // The refresh token is optional, so an answer without one still reads; renew_at_provider then
    // keeps the stored token.
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ProviderAnswer>(
            "ProviderAnswer", field("access_token", &ProviderAnswer::access_token),
            field("expires_in", &ProviderAnswer::expires_in),
            field("refresh_token", &ProviderAnswer::refresh_token));
    }
};

// Expired ten seconds before the fake clock's start, the usual state of a set that needs renewing.
const TestTokens kStored{"stored-access", "stored-refresh", kNow - 10, "scope-a scope-b"};

// The order of the fields follows the form built in renew_at_provider, as the body is compared as
// one string.
const std::string kExpectedForm =
    "client_id=test-client&refresh_token=stored-refresh&grant_type=refresh_token&"
    "client_secret=test-secret";

// This text and the next both come with the AuthorizationRequired kind, so the message tells a
// refused refresh token from a set that has none.
constexpr std::string_view kGoogleRevoked =
    "Your Google authorization has expired or was revoked. Please reconnect.";
constexpr std::string_view kExpiredMessage =
    "Your YouTube session expired and cannot be refreshed. Please reconnect.";
// What load answers while unreadable_ is set. Tests expect it back unchanged from the renewal.
const TestError kLocked{TestErrorKind::Storage, "the keyring collection is locked"};

// Every secret the tests hand around; none may reach the log.
const std::vector<std::string> kSecrets = {
    std::string(kSession), "stored-access", "stored-refresh", "cloud-access",
    "cloud-refresh",       "local-access",  "test-secret",
};

// An app handle that is there but cannot deliver events, for the test that a failed announcement
// stays a log line.
class FailingContext final : public platform::AppContext {
  public:
    platform::PathResult app_data_dir() const override { return std::unexpected("none"); }
    platform::PathResult app_config_dir() const override { return std::unexpected("none"); }
    platform::PathResult resource_dir() const override { return std::unexpected("none"); }
    std::expected<void, std::string> emit(std::string_view,
                                          const nlohmann::ordered_json&) override {
        // This text is expected again in the log.
        return std::unexpected(std::string("the main window is gone"));
    }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    void focus_main_window() override {}
};

// Two stores are kept apart here. held_ is what the connector's load and save work on, while the
// item in secrets_ is there to show deletions; a save through the hooks does not touch that item,
// so a test that needs both to change must change both.
class CloudTokenRefreshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops lines captured before this test, which would otherwise be searched for secrets in
        // TearDown.
        testing::LogCapture::get().take();
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        // The headless context keeps the events it is given, which is how the tests see
        // announcements.
        app_ = std::make_shared<app::HeadlessContext>(
            app::HeadlessContext::Options{.data_dir = dir_.path()});
        services_.data_dir = dir_.path();
        services_.app = app_;
        services_.paired_identity_types =
            connectors::framework::registration::paired_identity_types(connectors::all());
        // The doubled braces are fmt's escape for single ones, so the stored text is a JSON object
        // with a token member.
        ASSERT_TRUE(store_.save(dir_.path(), "cloud_auth_session",
                                fmt::format(R"({{"token":"{}"}})", kSession)));
        // Plain text rather than tokens: the tests ask whether this item is still there or was
        // replaced, and do not parse it.
        ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", "the stored set"));
        // The stored set's account, as its first read paired it.
        cloud::identity_map::record(dir_.path(), "youtube", "UC1");
    }

    // Looks through the lines logged since the test last took the log, and puts the environment
    // back for whatever test runs next.
    void TearDown() override {
        const std::string log = testing::LogCapture::get().take();
        for (const std::string& secret : kSecrets)
            EXPECT_THAT(log, Not(HasSubstr(secret)));
        ::unsetenv("CLOUD_API_URL");
    }

    // Hands out pointers to the fixture's members. A test can therefore copy the result and swap
    // one part, such as the lanes or the time limit, and share the rest.
    Seams seams() {
        return Seams{.services = &services_,
                     .store = &store_,
                     .secrets = &secrets_,
                     .clock = &clock_,
                     .cache_readers = &readers_,
                     .renewals = &renewals_};
    }

    // One workspace holding the YouTube account UC1, and a refresh answer.
    void cloud_holds_one_account(std::string refresh_answer = R"({"tokens":[
            {"tokenKind":"access","token":"cloud-access","expiresAtIso":"2030-01-01T02:00:00+02:00"},
            {"tokenKind":"refresh","token":"cloud-refresh","expiresAtIso":null}]})") {
        // Calling this again sets the three routes anew, which looped tests use to undo the
        // failure of the case before. The default access token expires at 02:00 in a +02:00 zone,
        // that is midnight UTC, or k2030.
        cloud_.on("GET", std::string(kWorkspaces), {.body = R"([{"id":"ws-1"}])"});
        cloud_.on("GET", identities_path("ws-1"),
                  {.body = R"([{"provider":"youtube","providerAccountId":"UC1"}])"});
        cloud_.on("POST", std::string(kRefresh), {.body = std::move(refresh_answer)});
    }

    // Fails the first request a renewal makes, so the cloud is not asked for identities or a
    // refresh.
    void cloud_fails_with(int status) {
        cloud_.on("GET", std::string(kWorkspaces), {.status = status, .body = "{}"});
    }

    void provider_answers(int status, std::string body) {
        provider_.on("POST", "/token", {.status = status, .body = std::move(body)});
    }

    // Builds the hooks anew for each call. The service name and the gone and account_of hooks stay
    // unset; tests that need them add them to their own copy.
    Connector<TestTokens, TestError> connector() {
        Connector<TestTokens, TestError> c;
        c.provider = "youtube";
        // The scope comes from the stored set, as the cloud does not send one. The stored set must
        // have a refresh token here, because value_or evaluates its argument even when the cloud
        // sent a new one.
        c.from_cloud = [](const CloudRefreshedTokens& fresh, const TestTokens& stored) {
            return TestTokens{fresh.access_token,
                              fresh.refresh_token.value_or(*stored.refresh_token), fresh.expires_at,
                              stored.scope};
        };
        c.renew_locally = [this](const TestTokens& stored) { return renew_at_provider(stored); };
        c.save = [this](const TestTokens& tokens) -> std::expected<void, TestError> {
            // Renewals may run on several threads, and server handlers change the same members.
            const std::lock_guard lock(mutex_);
            if (save_fails_)
                return std::unexpected(TestError{TestErrorKind::Storage, "could not save"});
            // The list records how often a save happened and held_ what is stored after it. The
            // failure above returns first and so changes neither.
            saved_.push_back(tokens);
            held_ = tokens;
            return {};
        };
        c.load = [this]() -> std::expected<std::optional<TestTokens>, TestError> {
            const std::lock_guard lock(mutex_);
            // A locked store is an error, which differs from the empty optional of a store that
            // can be read and holds nothing.
            if (unreadable_)
                return std::unexpected(kLocked);
            return held_;
        };
        c.authorization_required = [](std::string message) {
            return TestError{TestErrorKind::AuthorizationRequired, std::move(message)};
        };
        // Decides the fate of the stored set after a failed local renewal: true has it deleted,
        // false leaves it in place.
        c.is_authorization_required = [](const TestError& e) {
            return e.kind == TestErrorKind::AuthorizationRequired;
        };
        c.other = [](std::string message) {
            return TestError{TestErrorKind::Other, std::move(message)};
        };
        // Lets the shared code tell whether a set still lasts without knowing the connector's
        // token type.
        c.expires_at = [](const TestTokens& tokens) { return tokens.expires_at; };
        c.has_refresh_token = [](const TestTokens& tokens) {
            return tokens.refresh_token.has_value();
        };
        c.no_refresh_token_message = std::string(kExpiredMessage);
        // Looked at when the connector is built, not when the hook runs, so a test must set
        // session_rule_ first.
        if (session_rule_) {
            c.in_generation = [this](const auto& write) -> std::expected<void, TestError> {
                // The write's own result travels out through this variable, because
                // write_if_current answers just whether the write ran. When the generation has
                // moved on, the write is skipped and the caller gets NotConnected.
                std::expected<void, TestError> written;
                if (!generation_.write_if_current(started_, [&] { written = write(); }))
                    return std::unexpected(TestError{TestErrorKind::NotConnected, "not connected"});
                return written;
            };
        }
        return c;
    }

    // The connector's own renewal, as a Google-style refresh-token grant.
    std::expected<TestTokens, TestError> renew_at_provider(const TestTokens& stored) {
        // The client comes from the fake provider's factory, so the request for the public token
        // address arrives at the fake under its path, /token.
        auto client = provider_.client_factory().client();
        http::Request request;
        request.method = http::Method::Post;
        request.url = "https://oauth2.googleapis.com/token";
        request.body = http::FormBody{{{"client_id", "test-client"},
                                       {"refresh_token", *stored.refresh_token},
                                       {"grant_type", "refresh_token"},
                                       {"client_secret", "test-secret"}}};
        auto answer = client->send(request);
        if (!answer)
            return std::unexpected(TestError{TestErrorKind::Network, "no answer"});
        // Both the status and the error code must fit. A 400 for another reason falls through to
        // the next check and becomes a Network error, which keeps the stored set.
        if (answer->status == 400 && answer->body.find("invalid_grant") != std::string::npos)
            return std::unexpected(
                TestError{TestErrorKind::AuthorizationRequired, std::string(kGoogleRevoked)});
        if (answer->status != 200)
            return std::unexpected(TestError{TestErrorKind::Network, "token request failed"});
        auto read = support::json::from_text<ProviderAnswer>(answer->body);
        if (!read)
            return std::unexpected(TestError{TestErrorKind::Network, "unreadable answer"});
        // A rotated refresh token replaces the stored one; without one the old token stays. The
        // expiry is taken 60 seconds early: 3600 seconds from kNow gives kNow + 3540.
        return TestTokens{read->access_token,
                          read->refresh_token ? read->refresh_token : stored.refresh_token,
                          clock_.unix_seconds() + read->expires_in - 60, stored.scope};
    }

    // Uses the fixture's own lanes, so repeated calls in one test share the memory of the last
    // renewed set.
    std::expected<TestTokens, TestError> renew(bool local_secret_present,
                                               const TestTokens& stored = kStored) {
        return refresh_cloud_first(connector(), local_secret_present, stored,
                                   cloud_.client_factory(), seams());
    }

    // Runs the cloud's part alone. It takes no connector, so there is no fallback and nothing is
    // saved.
    CloudResult via_cloud(std::string_view provider = "youtube") {
        return refresh_via_cloud(provider, cloud_.client_factory(), seams());
    }

    // Counts over the whole test, so looped cases compare against a count taken beforehand.
    std::size_t requests_to(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : cloud_.requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    // Reads the backend directly instead of going through the secure store, and answers nullopt
    // once the item has been deleted.
    std::optional<std::string> stored_item() const {
        return backend_->get("com.brindlecove.desktop.youtube", "oauth_tokens");
    }

    // The payload is dumped as JSON, so a string keeps its quotes: connector-local-token-refresh
    // "youtube".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& event : app_->events())
            out.push_back(fmt::format("{} {}", event.name, event.payload.dump()));
        return out;
    }

    // First, so the data folder outlives everything that was handed it.
    TempDir dir_{"bcv-cloud-refresh"};
    // Two servers, so a test can tell from the counts who was asked.
    testing::FakeServer cloud_;
    testing::FakeServer provider_;
    testing::FakeClock clock_{kNow};
    // Shared with the fixture so that tests can plant failures in it and read from it. It comes
    // before both stores because they are built from it.
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    runtime::local_store::LocalStore store_{backend_};
    runtime::secure_store::SecureStore secrets_{backend_};
    std::shared_ptr<app::HeadlessContext> app_;
    runtime::Services services_;
    // One lane per provider. A lane makes renewals of that provider take turns and keeps the last
    // renewed set.
    Renewals renewals_;
    // Empty unless a test fills it, so no cache names an account and the pairing made in SetUp
    // decides.
    cloud::identity_map::CacheReaders readers_;

    // The connector's generation rule, when it has one, and the generation its flow started in.
    bool session_rule_ = false;
    // Declared before generation_, which is built on it. A mutex cannot be copied, so the
    // generation works with this very object.
    std::mutex write_lock_;
    connectors::framework::SignInGeneration generation_{write_lock_};
    // Taken from generation_.current() by the tests that move generations, before their renewal
    // starts.
    std::uint64_t started_ = 0;

    // Guards the members below. The hooks take it inside a generation's write, so code that holds
    // it must not call into generation_, or the two locks would be taken in opposite orders.
    std::mutex mutex_;
    bool save_fails_ = false;
    bool unreadable_ = false;  // the secret store is locked: every load fails
    std::vector<TestTokens> saved_;
    std::optional<TestTokens> held_ = kStored;  // what the secret store holds
};

// ---- The cloud path ----

TEST_F(CloudTokenRefreshTest, TheCloudsTokensAreSavedAndAnsweredWithoutAnEvent) {
    cloud_holds_one_account();

    // The client secret is present, yet it plays no part as long as the cloud succeeds.
    auto renewed = renew(true);

    // The stated 02:00+02:00 is midnight UTC, so 1,893,456,000 less 60 gives 1,893,455,940. The
    // scope is the stored one.
    const TestTokens expected{"cloud-access", "cloud-refresh", k2030 - 60, "scope-a scope-b"};
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_EQ(*renewed, expected);
    EXPECT_THAT(saved_, ElementsAre(expected));
    // The event announces a renewal made locally; one through the cloud changes nothing the cloud
    // does not know.
    EXPECT_THAT(events(), ::testing::IsEmpty());
    EXPECT_EQ(provider_.request_count(), 0u);

    const auto requests = cloud_.requests();
    // An ASSERT, as the lines below index the list. The order is fixed: workspaces, then the
    // identities of the workspace, then the refresh.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/workspaces");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/api/v1/workspaces/ws-1/platform-identities");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, kRefresh);
    EXPECT_EQ(requests[2].body, R"({"provider":"youtube","providerAccountId":"UC1"})");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kSession));
        EXPECT_EQ(request.header("X-BCV-App-Version"), "1.0.6");
    }
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("token refresh succeeded through the cloud"));
}

TEST_F(CloudTokenRefreshTest, WithoutACloudRefreshTokenTheStoredOneIsKept) {
    cloud_holds_one_account(R"({"tokens":[{"tokenKind":"access","token":"cloud-access"}]})");
    auto renewed = renew(false);
    ASSERT_TRUE(renewed);
    // No expiry was stated, so the set is given 300 seconds from now, and the 60-second margin is
    // not taken off. The refresh token comes from the stored set by way of from_cloud.
    EXPECT_EQ(*renewed, (TestTokens{"cloud-access", "stored-refresh", kNow + 300, kStored.scope}));
}

TEST_F(CloudTokenRefreshTest, TheRefreshAnswerIsReadAsGiven) {
    struct Case {
        std::string answer;
        CloudResult expected;
    };
    // The return type is spelled out so that both helpers give a CloudResult, which lets the table
    // mix token sets and refusals.
    const auto tokens = [](std::string access, std::optional<std::string> refresh,
                           std::int64_t expires_at) -> CloudResult {
        return CloudRefreshedTokens{std::move(access), std::move(refresh), expires_at};
    };
    const auto reason = [](CloudRefreshReason r) -> CloudResult { return std::unexpected(r); };
    // A well-formed answer without a usable access token is NotFound; an answer of the wrong shape
    // is Unavailable. An expiry that is null, is no time or is a bare date counts as not stated
    // and becomes kNow + 300. Offsets are honoured: 19:00-05:00 on the last day of 2029 is k2030.
    const std::vector<Case> cases = {
        {R"({"tokens":[{"tokenKind":"refresh","token":"r"}]})",
         reason(CloudRefreshReason::NotFound)},
        {R"({"tokens":[{"tokenKind":"access","token":""},{"tokenKind":"refresh","token":"r"}]})",
         reason(CloudRefreshReason::NotFound)},
        {R"({"tokens":[]})", reason(CloudRefreshReason::NotFound)},
        // The first usable entry of each kind, wherever it stands; "Access" is no access entry.
        {R"({"tokens":[{"tokenKind":"refresh","token":""},{"tokenKind":"refresh","token":"r2"},
            {"tokenKind":"Access","token":"a0"},{"tokenKind":"access","token":""},
            {"tokenKind":"access","token":"a2","expiresAtIso":"2030-01-01T00:00:00.999Z"},
            {"tokenKind":"refresh","token":"r3"}]})",
         tokens("a2", "r2", k2030 - 60)},
        {R"({"tokens":[{"tokenKind":"access","token":"a","expiresAtIso":null}]})",
         tokens("a", std::nullopt, kNow + 300)},
        {R"({"tokens":[{"tokenKind":"access","token":"a","expiresAtIso":"next tuesday"}]})",
         tokens("a", std::nullopt, kNow + 300)},
        {R"({"tokens":[{"tokenKind":"access","token":"a","expiresAtIso":"2030-01-01"}]})",
         tokens("a", std::nullopt, kNow + 300)},
        {R"({"tokens":[{"tokenKind":"access","token":"a","expiresAtIso":"2029-12-31T19:00:00-05:00"}],
            "extra":1})",
         tokens("a", std::nullopt, k2030 - 60)},
        // Not a RefreshResponse.
        {R"({"tokens":{}})", reason(CloudRefreshReason::Unavailable)},
        {R"({"tokens":[{"tokenKind":"access","token":"a","expiresAtIso":5}]})",
         reason(CloudRefreshReason::Unavailable)},
        {R"({"tokens":[{"tokenKind":"access"}]})", reason(CloudRefreshReason::Unavailable)},
        {"not json", reason(CloudRefreshReason::Unavailable)},
        {"", reason(CloudRefreshReason::Unavailable)},
    };
    cloud_holds_one_account();
    for (const Case& c : cases) {
        // Just the refresh route changes from case to case; the workspace and identity routes set
        // above stay.
        cloud_.on("POST", std::string(kRefresh), {.body = c.answer});
        EXPECT_EQ(via_cloud(), c.expected) << c.answer;
    }
}

TEST_F(CloudTokenRefreshTest, ABeforeEpochClockCountsAsZero) {
    cloud_holds_one_account(R"({"tokens":[{"tokenKind":"access","token":"a"}]})");
    // Five thousand seconds before the epoch counts as 0, so the default lifetime of 300 ends at
    // 300 and not at -4700.
    clock_.set_unix_seconds(-5000);
    auto tokens = via_cloud();
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->expires_at, 300);
}

TEST_F(CloudTokenRefreshTest, FailuresOfTheCloudMapToTheirReasons) {
    struct Case {
        std::string failing_path;
        int status;
        CloudRefreshReason reason;
    };
    // The status has the same meaning at whichever of the three requests it comes: 401 and 403 are
    // Unauthorized, 404 is NotFound, 409 is Rejected. The other statuses listed, a redirect among
    // them, are Unavailable.
    const std::vector<Case> cases = {
        {std::string(kWorkspaces), 401, CloudRefreshReason::Unauthorized},
        {std::string(kWorkspaces), 403, CloudRefreshReason::Unauthorized},
        {std::string(kWorkspaces), 404, CloudRefreshReason::NotFound},
        {std::string(kWorkspaces), 409, CloudRefreshReason::Rejected},
        {std::string(kWorkspaces), 400, CloudRefreshReason::Unavailable},
        {std::string(kWorkspaces), 402, CloudRefreshReason::Unavailable},
        {std::string(kWorkspaces), 302, CloudRefreshReason::Unavailable},
        {std::string(kWorkspaces), 500, CloudRefreshReason::Unavailable},
        {std::string(kWorkspaces), 503, CloudRefreshReason::Unavailable},
        {identities_path("ws-1"), 403, CloudRefreshReason::Unauthorized},
        {identities_path("ws-1"), 500, CloudRefreshReason::Unavailable},
        {std::string(kRefresh), 409, CloudRefreshReason::Rejected},
        {std::string(kRefresh), 404, CloudRefreshReason::NotFound},
        {std::string(kRefresh), 401, CloudRefreshReason::Unauthorized},
        {std::string(kRefresh), 500, CloudRefreshReason::Unavailable},
    };
    for (const Case& c : cases) {
        // Repairs the route that the former case broke, so each row fails at one place.
        cloud_holds_one_account();
        cloud_.on(c.failing_path == std::string(kRefresh) ? "POST" : "GET", c.failing_path,
                  {.status = c.status, .body = R"({"detail":"no"})"});
        EXPECT_EQ(via_cloud(), std::unexpected(c.reason)) << c.failing_path << " " << c.status;
    }
    // Each failure ended its call: no request after the failing one.
    EXPECT_EQ(requests_to(kRefresh), 4u);
}

TEST_F(CloudTokenRefreshTest, ABodyOfTheWrongShapeIsUnavailable) {
    // In turn: an object instead of a list, a row without an id, an id that is a number, an
    // identity without its account, and a type that is a number. One bad row makes the whole list
    // unusable.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(kWorkspaces), R"({"id":"ws-1"})"},
        {std::string(kWorkspaces), R"([{"name":"ws-1"}])"},
        {std::string(kWorkspaces), R"([{"id":7}])"},
        {identities_path("ws-1"), R"([{"provider":"youtube"}])"},
        {identities_path("ws-1"),
         R"([{"provider":"youtube","providerAccountId":"UC1","identityType":3}])"},
    };
    for (const auto& [path, body] : cases) {
        cloud_holds_one_account();
        cloud_.on("GET", path, {.body = body});
        EXPECT_EQ(via_cloud(), std::unexpected(CloudRefreshReason::Unavailable)) << body;
    }
}

TEST_F(CloudTokenRefreshTest, NoAnswerIsUnavailable) {
    cloud_holds_one_account();
    // A port kept bound and never listened on: every connection to it is refused.
    const testing::ReservedLoopbackPort nothing_listens;
    // A copy of the factory is sent elsewhere, so the one cloud_ hands out still leads to the fake
    // cloud.
    http::ClientFactory closed = cloud_.client_factory();
    closed.route_all_to("127.0.0.1", nothing_listens.port());
    EXPECT_EQ(refresh_via_cloud("youtube", closed, seams()),
              std::unexpected(CloudRefreshReason::Unavailable));

    // A refresh that does not answer within the request limit: the cloud holds its answer until
    // the renewal has given up. The limit leaves a loaded machine room to send the request; the
    // gate lives as long as the cloud's handler, which a late request may still reach.
    const auto gate = std::make_shared<brindlecove::testing::RequestGate>();
    cloud_.on("POST", std::string(kRefresh), [gate](const brindlecove::testing::RecordedRequest&) {
        gate->hold();
        return brindlecove::testing::CannedResponse{.body = R"({"tokens":[]})"};
    });
    Seams quick = seams();
    // Set on a copy of the seams, so the other calls keep their usual limit.
    quick.request_timeout = std::chrono::seconds(2);
    EXPECT_EQ(refresh_via_cloud("youtube", cloud_.client_factory(), quick),
              std::unexpected(CloudRefreshReason::Unavailable));
    // Shows that the request did arrive, so the failure above was the time limit and not a
    // connection that never came about.
    EXPECT_TRUE(gate->wait_held()) << "the refresh never reached it";
    // Lets the handler return; it would otherwise hold the fake cloud's thread.
    gate->release();
}

TEST_F(CloudTokenRefreshTest, WithoutASessionNothingIsSent) {
    // No data directory yet.
    const runtime::Services empty;
    // Services without a data directory leave no place to read a session from, which counts as not
    // being signed in.
    Seams before_init = seams();
    before_init.services = &empty;
    EXPECT_EQ(refresh_via_cloud("youtube", cloud_.client_factory(), before_init),
              std::unexpected(CloudRefreshReason::NoSession));

    // No usable cloud address.
    ::setenv("CLOUD_API_URL", "http://api.brindlecove.com", 1);
    // An address over plain http counts as no session, so the token is not sent over it.
    EXPECT_EQ(via_cloud(), std::unexpected(CloudRefreshReason::NoSession));
    ::setenv("CLOUD_API_URL", "https://api.brindlecove.com/", 1);

    // No stored session, a blank one, one of the wrong shape.
    for (std::string stored :
         {R"({"token":"  "})", R"({"token":""})", R"({"session":"x"})", R"("just text")"}) {
        // In turn: a token of spaces, an empty token, an object without a token, and a bare
        // string. Each is stored successfully and is refused when it is read.
        ASSERT_TRUE(store_.save(dir_.path(), "cloud_auth_session", stored));
        EXPECT_EQ(via_cloud(), std::unexpected(CloudRefreshReason::NoSession)) << stored;
    }
    ASSERT_TRUE(store_.clear(dir_.path(), "cloud_auth_session"));
    EXPECT_EQ(via_cloud(), std::unexpected(CloudRefreshReason::NoSession));

    // Covers the calls above that went to the fake cloud: none of them sent it anything.
    EXPECT_EQ(cloud_.request_count(), 0u);
}

// ---- Choosing the account ----

TEST_F(CloudTokenRefreshTest, TheAccountIsChosenAmongTheCloudsIdentities) {
    // One row gives what the cloud holds and what this device knows of its account from three
    // sources: the pairing, the connector's cache and the stored set itself.
    struct Case {
        std::string name;
        std::string provider;
        std::vector<std::pair<std::string, std::string>> workspaces;  // id, identities
        std::optional<std::string> paired;  // empty: a sign-in whose account is not read yet
        std::optional<std::string> cached;
        std::optional<std::string> learned;  // what the stored set itself says of its account
        std::optional<std::string> chosen;   // none: `refused`
        // Counts just when no account is chosen. NotFound means an account was known but the cloud
        // does not hold it; NotReadYet means no source named one.
        CloudRefreshReason refused = CloudRefreshReason::NotFound;
    };
    const std::string yt_a = R"({"provider":"youtube","providerAccountId":"A"})";
    const std::string yt_b = R"({"provider":"youtube","providerAccountId":"B"})";
    const std::string tt_c = R"({"provider":"tiktok","providerAccountId":"C"})";
    // Joins rows into a JSON array. The text starts as "[", so a length above 1 means a row is
    // already there and a comma is due.
    const auto list = [](std::initializer_list<std::string> rows) {
        std::string out = "[";
        for (const auto& row : rows)
            out += (out.size() > 1 ? "," : "") + row;
        return out + "]";
    };
    const auto none = std::nullopt;
    const CloudRefreshReason not_read = CloudRefreshReason::NotReadYet;
    // The sources are asked in a fixed order. A pairing with an id decides alone, even if the
    // cloud lacks it. An unread mark passes over the cache and listens to the set alone. Without a
    // pairing the cache speaks first, then the set. The name found must match an identity the
    // cloud lists: with a pairing of "B" and a cache of "A", B is renewed, while a pairing of "Z"
    // takes neither.
    const std::vector<Case> cases = {
        {"no workspace", "youtube", {}, none, "A", none, none},
        {"no identity of this provider", "youtube", {{"w1", list({tt_c})}}, none, "A", none, none},
        {"the cache naming the only account takes it",
         "youtube",
         {{"w1", list({tt_c, yt_a})}},
         none,
         "A",
         none,
         "A"},
        {"the same account twice is one",
         "youtube",
         {{"w1", list({yt_a})}, {"w2", list({yt_a, tt_c})}},
         none,
         "A",
         none,
         "A"},
        // A pairing the cloud does not hold, or a sign-in not read yet, is a set of this
        // desktop's own: no other account is renewed in its place.
        {"a pairing the cloud lacks takes no other account",
         "youtube",
         {{"w1", list({yt_b})}},
         "A",
         none,
         "B",
         none},
        {"a pairing the cloud lacks is not looked up in the cache",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         "Z",
         "B",
         none,
         none},
        {"a sign-in not read yet takes the only account no more",
         "youtube",
         {{"w1", list({yt_a})}},
         "",
         none,
         none,
         none,
         not_read},
        {"a sign-in not read yet takes no account the cache names",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         "",
         "A",
         none,
         none,
         not_read},
        {"a sign-in not read yet renews the account its set names",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         "",
         none,
         "B",
         "B"},
        {"the pairing picks among two",
         "youtube",
         {{"w1", list({yt_a})}, {"w2", list({yt_b})}},
         "B",
         "A",
         "A",
         "B"},
        // An install from before pairings: the cache speaks for the set it holds, else the set.
        {"the cache naming another account takes not the only one",
         "youtube",
         {{"w1", list({yt_a})}},
         none,
         "B",
         none,
         none},
        {"the cache picks among two",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         none,
         "B",
         none,
         "B"},
        {"the cache names neither", "youtube", {{"w1", list({yt_a, yt_b})}}, none, "Z", none, none},
        {"the cache speaks before the set",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         none,
         "A",
         "B",
         "A"},
        // The only candidate is taken only as the set's own account.
        {"nothing names the only account: the cloud is asked nothing",
         "youtube",
         {{"w1", list({yt_a})}},
         none,
         none,
         none,
         none,
         not_read},
        {"the set names the only account", "youtube", {{"w1", list({yt_a})}}, none, none, "A", "A"},
        {"the set names another account than the only one",
         "youtube",
         {{"w1", list({yt_a})}},
         none,
         none,
         "B",
         none},
        {"the set picks among two", "youtube", {{"w1", list({yt_a, yt_b})}}, none, none, "B", "B"},
        {"an empty answer of the set names nothing",
         "youtube",
         {{"w1", list({yt_a})}},
         none,
         none,
         "",
         none,
         not_read},
        {"the pairing is compared exactly",
         "youtube",
         {{"w1", list({yt_a, yt_b})}},
         " A",
         none,
         none,
         none},
        {"facebook: only the user's own account",
         "facebook",
         {{"w1", list({R"({"provider":"facebook","providerAccountId":"P","identityType":"page"})",
                       R"({"provider":"facebook","providerAccountId":"Q",
                           "identityType":"personal_profile"})",
                       R"({"provider":"facebook","providerAccountId":"U","identityType":null})"})}},
         none,
         none,
         "U",
         "U"},
        {"facebook: a Page is no user account",
         "facebook",
         {{"w1",
           list({R"({"provider":"facebook","providerAccountId":"P","identityType":"page"})"})}},
         none,
         none,
         "P",
         none},
        {"facebook: account rows count",
         "facebook",
         {{"w1",
           list({R"({"provider":"facebook","providerAccountId":"U","identityType":"account"})",
                 R"({"provider":"facebook","providerAccountId":"V"})"})}},
         none,
         none,
         "V",
         "V"},
        {"other providers' identity types are not looked at",
         "youtube",
         {{"w1",
           list({R"({"provider":"youtube","providerAccountId":"A","identityType":"page"})"})}},
         none,
         "A",
         none,
         "A"},
        {"provider keys are compared exactly",
         "youtube",
         {{"w1", list({R"({"provider":"YouTube","providerAccountId":"A"})"})}},
         none,
         "A",
         none,
         none},
        // Members the renewal does not read are ignored, whatever they hold.
        {"a row's id is not read",
         "youtube",
         {{"w1", list({R"({"id":5,"provider":"tiktok","providerAccountId":"C"})",
                       R"({"id":{"n":1},"provider":"youtube","providerAccountId":"A"})",
                       R"({"id":"pi-1","provider":"youtube","providerAccountId":"A"})"})},
          {"w2", list({R"({"id":5,"provider":"youtube","providerAccountId":"A","x":[1]})"})}},
         none,
         "A",
         none,
         "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case, so its list of requests holds this case's calls and nothing from the
        // rows before.
        testing::FakeServer cloud;
        std::string workspaces = "[";
        for (const auto& [id, identities] : c.workspaces) {
            workspaces += fmt::format(R"({}{{"id":"{}"}})", workspaces.size() > 1 ? "," : "", id);
            cloud.on("GET", identities_path(id), {.body = identities});
        }
        cloud.on("GET", std::string(kWorkspaces), {.body = workspaces + "]"});
        cloud.on("POST", std::string(kRefresh),
                 {.body = R"({"tokens":[{"tokenKind":"access","token":"a"}]})"});
        // Removes the pairing of SetUp or of the former case, which would outrank the cache and
        // the set.
        cloud::identity_map::clear_provider(dir_.path(), c.provider);
        // An empty id goes through record_unread, because record ignores blank ids and would leave
        // no mark.
        if (c.paired && c.paired->empty())
            cloud::identity_map::record_unread(dir_.path(), c.provider);
        else if (c.paired)
            cloud::identity_map::record(dir_.path(), c.provider, *c.paired);
        // Set under youtube for the facebook rows too, so those have no cache reader and rest on
        // what the set says. The row is held by reference, which is sound because the table
        // outlives the loop.
        readers_["youtube"] = [&c](const fs::path&) { return c.cached; };
        const AccountOfSet learn = [&c] { return c.learned; };

        auto result = refresh_via_cloud(c.provider, cloud.client_factory(), seams(), learn);
        const auto requests = cloud.requests();
        // The last request must be the refresh, and its body names the account. That shows which
        // one was picked, as the token in the answer is the same for every row.
        if (c.chosen) {
            EXPECT_TRUE(result);
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().body,
                      fmt::format(R"({{"provider":"{}","providerAccountId":"{}"}})", c.provider,
                                  *c.chosen));
        } else {
            EXPECT_EQ(result, std::unexpected(c.refused));
            // A refusal may come after the listings, but must come before a refresh is asked for.
            for (const auto& request : requests)
                EXPECT_NE(request.path, kRefresh);
            // With no account known, the cloud is asked nothing at all.
            if (c.refused == CloudRefreshReason::NotReadYet) {
                EXPECT_TRUE(requests.empty());
            }
        }
    }
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("no pairing, cache or answer of the provider names the stored set's "
                          "account, the cloud is not asked to refresh any provider=youtube"));
}

// Without a pairing, a cache that is there and cannot be used (here: others can write to it)
// names nobody, and is no missing cache: the cloud's only account could be another one, and no
// renewal is asked for.
TEST_F(CloudTokenRefreshTest, ACacheThatCannotBeUsedTakesNoAccount) {
    cloud_holds_one_account();
    const fs::path cache = dir_.path() / "youtube_cache.json";
    std::ofstream(cache) << R"({"channel":"UC1"})";
    // The mode alone makes the cache unusable; its text could be read.
    ASSERT_EQ(::chmod(cache.c_str(), 0666), 0);
    readers_["youtube"] =
        [](const fs::path& data_dir) -> std::expected<std::optional<std::string>, std::string> {
        // read_text answers an error for a file that others can write. Passing that on as an
        // error, and not as an empty optional, keeps an unusable cache apart from one that is not
        // there.
        auto text = connectors::framework::json_file::read_text(data_dir / "youtube_cache.json");
        if (!text)
            return std::unexpected(text.error().message());
        // Names the account the cloud holds, so a read that let this file through would lead to a
        // refresh request.
        return "UC1";
    };
    const auto result = refresh_via_cloud("youtube", cloud_.client_factory(), seams());
    EXPECT_EQ(result, std::unexpected(CloudRefreshReason::MapRefused));
    for (const auto& request : cloud_.requests())
        EXPECT_NE(request.path, kRefresh);
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("could not use '" + cache.string() + "'"));
    // What the person is told names the fix, not a reconnect, which would not mend it.
    auto renewed = renew(false);
    ASSERT_FALSE(renewed);
    // No service name is set on the connector, so the message falls back to the provider key,
    // youtube.
    EXPECT_EQ(renewed.error().message,
              "The Brindlecove cloud did not refresh your youtube session: this device's record "
              "of its accounts cannot be used; Diagnostics names the file and the command that "
              "fixes it. Once that is put right, sync youtube again; reconnecting would not mend "
              "it.");
    EXPECT_THAT(testing::LogCapture::get().take(), HasSubstr("cloud_outcome=identity_map_refused"));
}

TEST_F(CloudTokenRefreshTest, AFailingWorkspaceEndsTheCall) {
    cloud_.on("GET", std::string(kWorkspaces),
              {.body = R"([{"id":"w1"},{"id":"w2"},{"id":"w3"}])"});
    cloud_.on("GET", identities_path("w1"),
              {.body = R"([{"provider":"youtube","providerAccountId":"A"}])"});
    // The first workspace has already shown an account, yet the failure of the second ends the
    // call.
    cloud_.on("GET", identities_path("w2"), {.status = 404});
    cloud_.on("GET", identities_path("w3"),
              {.body = R"([{"provider":"youtube","providerAccountId":"A"}])"});
    EXPECT_EQ(via_cloud(), std::unexpected(CloudRefreshReason::NotFound));
    // The list of workspaces, w1 and w2: the third workspace and the refresh are not asked for.
    EXPECT_EQ(cloud_.request_count(), 3u);
}

TEST_F(CloudTokenRefreshTest, WorkspaceIdsGoIntoThePathAsOneSegment) {
    // An id with characters that would climb out of the path or start a query or a fragment if
    // they went in unescaped.
    cloud_.on("GET", std::string(kWorkspaces), {.body = R"([{"id":"../a/b?c#d"}])"});
    cloud_.on("POST", std::string(kRefresh),
              {.body = R"({"tokens":[{"tokenKind":"access","token":"a"}]})"});
    // Queued instead of tied to a path, because the path the request arrives under is what the
    // test wants to see.
    cloud_.enqueue({.body = R"([{"provider":"youtube","providerAccountId":"UC1"}])"});
    ASSERT_TRUE(via_cloud());
    const auto requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Dots, slashes, the question mark and the hash are all escaped, so the id stays one segment
    // and cannot change which resource is asked for.
    EXPECT_EQ(requests[1].target, "/api/v1/workspaces/%2E%2E%2Fa%2Fb%3Fc%23d/platform-identities");
}

// ---- The local fallback ----

TEST_F(CloudTokenRefreshTest, WithTheClientSecretAFailedCloudFallsBackToTheProvider) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string outcome;
    };
    // The four outcomes that allow the local renewal. The arrangements pile up from row to row:
    // the unread mark of the third is still there in the fourth, where the absent session is found
    // first and gives the outcome.
    const std::vector<Case> cases = {
        {"5xx", [this] { cloud_fails_with(503); }, "unavailable"},
        {"not held", [this] { cloud_.on("GET", std::string(kWorkspaces), {.body = "[]"}); },
         "not_found"},
        {"not read yet", [this] { cloud::identity_map::record_unread(dir_.path(), "youtube"); },
         "not_read_yet"},
        {"no session", [this] { ASSERT_TRUE(store_.clear(dir_.path(), "cloud_auth_session")); },
         "no_session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The case before saved its renewed set here. A renewal saves only over the set it started
        // from, so the old one must be put back.
        held_ = kStored;
        provider_answers(200, R"({"access_token":"local-access","expires_in":3600})");
        // Lanes of its own, so that no remembered set of the case before can answer this one.
        Renewals lanes;
        Seams fresh_lanes = seams();
        fresh_lanes.renewals = &lanes;
        // The fake provider and the app context add up over the loop, hence the counts taken
        // before the call.
        const std::size_t provider_before = provider_.request_count();
        const std::size_t events_before = app_->events().size();

        auto renewed =
            refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), fresh_lanes);

        // An hour from kNow less the 60-second margin. The provider sent no new refresh token, so
        // the stored one is kept.
        const TestTokens expected{"local-access", "stored-refresh", kNow + 3600 - 60,
                                  kStored.scope};
        ASSERT_TRUE(renewed) << renewed.error().message;
        EXPECT_EQ(*renewed, expected);
        EXPECT_EQ(saved_.back(), expected);
        ASSERT_EQ(provider_.request_count(), provider_before + 1);
        const auto call = provider_.requests().back();
        EXPECT_EQ(call.target, "/token");
        // The whole form is compared, which shows that the stored refresh token was the one sent.
        EXPECT_EQ(call.body, kExpectedForm);
        // One event for one local renewal, sent so that the credentials can be uploaded to the
        // cloud again.
        ASSERT_EQ(app_->events().size(), events_before + 1);
        EXPECT_EQ(events().back(), R"(connector-local-token-refresh "youtube")");
        const std::string log = testing::LogCapture::get().take();
        EXPECT_THAT(log, HasSubstr("cloud refresh unavailable, refreshing locally with the client "
                                   "secret from the environment provider=youtube path=local "
                                   "cloud_outcome=" +
                                   c.outcome));
    }
}

TEST_F(CloudTokenRefreshTest, AnUnreachableCloudFallsBackToo) {
    // Sixty seconds less the margin of 60 leaves an expiry of exactly now; the renewed set is
    // saved and answered all the same.
    provider_answers(200, R"({"access_token":"local-access","expires_in":60})");
    // A port kept bound and never listened on: every connection to it is refused.
    const testing::ReservedLoopbackPort nothing_listens;
    // Sends just the cloud's traffic to the dead port. The provider has a factory of its own and
    // can still be reached.
    http::ClientFactory closed = cloud_.client_factory();
    closed.route_all_to("127.0.0.1", nothing_listens.port());
    auto renewed = refresh_cloud_first(connector(), true, kStored, closed, seams());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->access_token, "local-access");
    EXPECT_EQ(provider_.request_count(), 1u);
    EXPECT_THAT(events(), ElementsAre(R"(connector-local-token-refresh "youtube")"));
}

TEST_F(CloudTokenRefreshTest, WithoutTheClientSecretTheUserIsAskedToReconnect) {
    // The row that clears the session stands last, because nothing in the loop stores it again.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[this] { cloud_fails_with(500); }, "the cloud could not be reached"},
        {[this] { cloud_.on("GET", std::string(kWorkspaces), {.body = "[]"}); },
         "the cloud does not hold this account yet"},
        {[this] { ASSERT_TRUE(store_.clear(dir_.path(), "cloud_auth_session")); },
         "you are not signed in to Brindlecove on this device"},
    };
    for (const auto& [arrange, reason] : cases) {
        arrange();
        auto renewed = renew(false);
        ASSERT_FALSE(renewed);
        // The whole error is compared, so the reason in brackets must fit the way the cloud
        // failed.
        EXPECT_EQ(renewed.error(),
                  (TestError{TestErrorKind::AuthorizationRequired,
                             fmt::format("Reconnect required: the Brindlecove cloud could not "
                                         "refresh your youtube session ({}). Reconnect youtube "
                                         "to continue.",
                                         reason)}));
    }
    // Without the client secret the provider is not asked. The set stays stored although the user
    // must reconnect, as a later try through the cloud may still succeed.
    EXPECT_EQ(provider_.request_count(), 0u);
    EXPECT_EQ(stored_item(), "the stored set");
    EXPECT_TRUE(saved_.empty());
    EXPECT_THAT(events(), ::testing::IsEmpty());
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("token refresh failed, reconnect required provider=youtube path=none "
                          "cloud_outcome=no_session local_secret_present=false"));
}

// A set whose account this computer has not read yet: the cloud is asked nothing. While the set
// still lasts (a renewal asked for ahead of its expiry) a sync can read the account; once it has
// expired no sync can run, and the answer says what gets out: a new sign-in, or the account
// brought from the workspace. The service is named as the page names it.
TEST_F(CloudTokenRefreshTest, ASetNotReadYetAsksTheCloudNothingAndSaysTheWayOut) {
    struct Case {
        const char* name;
        TestTokens stored;
        std::string service;
        std::string message;
    };
    TestTokens lasting = kStored;
    // Ten minutes left, against kStored, which ran out ten seconds ago. This alone decides between
    // the advice to sync and the advice to sign in again.
    lasting.expires_at = kNow + 600;
    const std::vector<Case> cases = {
        {"the set still lasts", lasting, "YouTube",
         "This computer has not read yet which YouTube account it is signed in to, so the "
         "Brindlecove cloud cannot refresh that session. Sync YouTube once to finish connecting."},
        {"the set expired", kStored, "YouTube",
         "The YouTube sign-in on this computer expired before it was read which account it "
         "belongs to, so the Brindlecove cloud cannot refresh it. Sign in to YouTube again, or "
         "use \"Bring my accounts\" if your workspace holds this account."},
        {"no service named", kStored, "",
         "The youtube sign-in on this computer expired before it was read which account it "
         "belongs to, so the Brindlecove cloud cannot refresh it. Sign in to youtube again, or "
         "use \"Bring my accounts\" if your workspace holds this account."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_holds_one_account();
        cloud::identity_map::record_unread(dir_.path(), "youtube");
        // The store must hold the very set that is being renewed, or the renewal would find that
        // it was replaced.
        held_ = c.stored;
        auto hooks = connector();
        hooks.service = c.service;
        Renewals lanes;
        Seams fresh_lanes = seams();
        fresh_lanes.renewals = &lanes;
        const std::size_t before = cloud_.request_count();
        // The client secret is absent; with it, a set not read yet would be renewed at the
        // provider instead.
        auto renewed =
            refresh_cloud_first(hooks, false, c.stored, cloud_.client_factory(), fresh_lanes);
        EXPECT_EQ(renewed,
                  std::unexpected(TestError{TestErrorKind::AuthorizationRequired, c.message}));
        // The cloud does hold an account, but the unread mark stops the renewal before the first
        // request.
        EXPECT_EQ(cloud_.request_count(), before);
        EXPECT_EQ(stored_item(), "the stored set");
    }
}

TEST_F(CloudTokenRefreshTest, ARefusedSignInOrDeviceIsNeverRenewedLocally) {
    // A refused sign-in or device is a verdict and not an outage, so having the client secret does
    // not open the way to a local renewal. Compare the outcomes that do fall back, such as
    // unavailable and not_found.
    const std::vector<std::tuple<std::string, int, std::string, std::string>> cases = {
        {std::string(kRefresh), 409, "rejected",
         "the provider no longer accepts the saved sign in"},
        {std::string(kWorkspaces), 401, "unauthorized", "the cloud did not accept this device"},
        {identities_path("ws-1"), 403, "unauthorized", "the cloud did not accept this device"},
    };
    for (const auto& [path, status, outcome, reason] : cases) {
        SCOPED_TRACE(path);
        cloud_holds_one_account();
        cloud_.on(path == std::string(kRefresh) ? "POST" : "GET", path, {.status = status});
        // The client secret is present on purpose: the provider still must not be asked.
        auto renewed = renew(true);
        ASSERT_FALSE(renewed);
        EXPECT_EQ(renewed.error().kind, TestErrorKind::AuthorizationRequired);
        EXPECT_EQ(renewed.error().message,
                  fmt::format("Reconnect required: the Brindlecove cloud could not refresh your "
                              "youtube session ({}). Reconnect youtube to continue.",
                              reason));
        EXPECT_THAT(testing::LogCapture::get().take(),
                    HasSubstr("token refresh failed, reconnect required provider=youtube "
                              "path=none cloud_outcome=" +
                              outcome + " local_secret_present=true"));
    }
    // Holds over the three cases together, as nothing in the loop resets the provider's count.
    EXPECT_EQ(provider_.request_count(), 0u);
    EXPECT_EQ(stored_item(), "the stored set");
    EXPECT_THAT(events(), ::testing::IsEmpty());
}

TEST_F(CloudTokenRefreshTest, AStoredSetWithoutARefreshTokenIsForgotten) {
    // The cloud needs no local refresh token and is tried first; it has to fail for the lack of
    // one to matter.
    cloud_fails_with(500);
    TestTokens no_refresh = kStored;
    no_refresh.refresh_token.reset();
    // Must equal the set passed to the renewal, since the deletion applies only while that set is
    // the stored one.
    held_ = no_refresh;

    auto renewed = renew(true, no_refresh);
    EXPECT_EQ(renewed, std::unexpected(TestError{TestErrorKind::AuthorizationRequired,
                                                 std::string(kExpiredMessage)}));
    // A set that neither the cloud nor the provider can renew is of no more use, so the item is
    // deleted.
    EXPECT_EQ(stored_item(), std::nullopt);
    EXPECT_EQ(provider_.request_count(), 0u);

    // A deletion that fails is answered instead.
    ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", "the stored set"));
    backend_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    renewed = renew(true, no_refresh);
    // The failed deletion takes the place of the reconnect message, because the stored item is
    // still there.
    EXPECT_EQ(renewed, std::unexpected(TestError{TestErrorKind::Other,
                                                 "secure storage delete failed: locked"}));
    EXPECT_EQ(stored_item(), "the stored set");
    // A keyring locked by then says so beside the message.
    backend_->fail_clear(platform::SecretFailure{
        platform::SecretFailureKind::Locked, "the keyring collection holding the item is locked"});
    renewed = renew(true, no_refresh);
    // The last member is the locked flag. It is set for the Locked kind of failure and stays false
    // for the NoAccess one above.
    EXPECT_EQ(renewed, std::unexpected(TestError{
                           TestErrorKind::Other,
                           "secure storage delete failed: the keyring collection holding the item "
                           "is locked",
                           true}));
    EXPECT_EQ(stored_item(), "the stored set");
    EXPECT_THAT(events(), ::testing::IsEmpty());
}

TEST_F(CloudTokenRefreshTest, AFailedLocalRenewalForgetsTheSetOnlyWhenTheSignInIsGone) {
    cloud_fails_with(500);

    // Any other failure keeps the stored set and is answered unchanged.
    provider_answers(500, "oops");
    // A server error says nothing about the refresh token, so the stored set has to survive it.
    EXPECT_EQ(renew(true),
              std::unexpected(TestError{TestErrorKind::Network, "token request failed"}));
    EXPECT_EQ(stored_item(), "the stored set");

    // The provider refuses the refresh token: the set is deleted.
    provider_answers(400, R"({"error":"invalid_grant"})");
    // First let the deletion fail, to see that its error is answered and the item is kept.
    backend_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(renew(true), std::unexpected(TestError{TestErrorKind::Other,
                                                     "secure storage delete failed: locked"}));
    EXPECT_EQ(stored_item(), "the stored set");
    backend_->fail_clear(std::nullopt);
    // The same renewal again, with the deletion now allowed: the provider's own message comes
    // through and the item is gone.
    EXPECT_EQ(renew(true), std::unexpected(TestError{TestErrorKind::AuthorizationRequired,
                                                     std::string(kGoogleRevoked)}));
    EXPECT_EQ(stored_item(), std::nullopt);

    // Three renewals and three calls: a failure is not remembered, so each try asks the provider
    // again.
    EXPECT_EQ(provider_.request_count(), 3u);
    EXPECT_TRUE(saved_.empty());
    EXPECT_THAT(events(), ::testing::IsEmpty());
}

// The fallback's deletions while the user disconnects, or signs in again, during a slow call
// to the cloud: a renewal whose session ended deletes nothing, and a set stored meanwhile is
// never the one deleted.
TEST_F(CloudTokenRefreshTest, TheFallbacksDeletionsKeepToTheirSession) {
    // Differs from the starting set in its tokens, which is how the renewal can tell that the
    // stored set is no longer its own.
    const TestTokens signed_in_again{"new-access", "new-refresh", kNow + 3600, "scope-a"};
    enum class Meanwhile { Nothing, Disconnect, DisconnectAndSignIn, SignIn };
    struct Case {
        std::string name;
        bool session_rule;
        Meanwhile meanwhile;
        std::optional<TestErrorKind> answer;  // none: the renewal's own refusal
        std::optional<std::string> left;      // what the secret store holds afterwards
    };
    // Two guards are at work. The generation stops a renewal after a disconnect, and comparing the
    // stored set protects a new sign-in. The last row has no session rule, so there the comparison
    // alone keeps the new set.
    const std::vector<Case> cases = {
        {"nothing meanwhile", true, Meanwhile::Nothing, std::nullopt, std::nullopt},
        {"a disconnect", true, Meanwhile::Disconnect, TestErrorKind::NotConnected, std::nullopt},
        {"a disconnect and a new sign-in", true, Meanwhile::DisconnectAndSignIn,
         TestErrorKind::NotConnected, "the new set"},
        {"a new sign-in over the old one", true, Meanwhile::SignIn, std::nullopt, "the new set"},
        {"a new sign-in, no session rule", false, Meanwhile::SignIn, std::nullopt, "the new set"},
    };
    // The stored set has no refresh token, or the provider refuses it.
    for (const bool has_refresh_token : {false, true}) {
        TestTokens start = kStored;
        if (!has_refresh_token)
            start.refresh_token.reset();
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, refresh token: {}", c.name, has_refresh_token));
            session_rule_ = c.session_rule;
            // Read anew for each case, as a disconnect in an earlier one has moved the generation
            // on.
            started_ = generation_.current();
            held_ = start;
            ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", "the stored set"));
            // Puts the new sign-in in both places: the item a deletion would remove, and the set
            // that load answers. It leaves the generation as it is, so a sign-in without a
            // disconnect can be noticed only by comparing sets.
            const auto sign_in = [&] {
                ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", "the new set"));
                const std::lock_guard lock(mutex_);
                held_ = signed_in_again;
            };
            // Runs while the renewal waits for its first answer from the cloud, so the change
            // falls after the start and before the fallback.
            cloud_.on("GET", std::string(kWorkspaces), [&](const testing::RecordedRequest&) {
                if (c.meanwhile == Meanwhile::Disconnect ||
                    c.meanwhile == Meanwhile::DisconnectAndSignIn) {
                    // The removal happens inside the end of the generation, so a renewal's guarded
                    // write comes either wholly before it or not at all.
                    generation_.end_generation([&] {
                        EXPECT_TRUE(secrets_.remove("youtube", "oauth_tokens"));
                        const std::lock_guard lock(mutex_);
                        held_.reset();
                    });
                }
                // After the disconnect above when a case has both, so that the new set is what
                // remains.
                if (c.meanwhile == Meanwhile::DisconnectAndSignIn ||
                    c.meanwhile == Meanwhile::SignIn) {
                    sign_in();
                }
                // A 503 lets the fallback begin, and that is the part whose deletions are being
                // tested.
                return testing::CannedResponse{.status = 503, .body = "{}"};
            });
            provider_answers(400, R"({"error":"invalid_grant"})");
            // Taken now because the provider's list grows over all the cases.
            const std::size_t asked = provider_.requests_to("/token").size();

            const auto renewed = renew(true, start);
            ASSERT_FALSE(renewed);
            // A refresh token removed by a disconnect never reaches the provider.
            if (c.answer == TestErrorKind::NotConnected) {
                EXPECT_EQ(provider_.requests_to("/token").size(), asked);
            }
            // Without an answer of its own, the row expects the refusal that an undisturbed
            // renewal gives.
            const TestErrorKind expected = c.answer.value_or(TestErrorKind::AuthorizationRequired);
            EXPECT_EQ(renewed.error().kind, expected) << renewed.error().message;
            if (!c.answer) {
                // The message tells which refusal it was: the provider's when a refresh token was
                // sent, the connector's own when there was none to send.
                EXPECT_EQ(renewed.error().message,
                          has_refresh_token ? kGoogleRevoked : kExpiredMessage);
            }
            EXPECT_EQ(stored_item(), c.left);
        }
    }
    EXPECT_TRUE(saved_.empty());
    EXPECT_THAT(events(), ::testing::IsEmpty());
}

// The renewed set, from the cloud or from the provider, while the user disconnects or signs in
// again during the call that produces it: it is saved only within the generation and only over the
// set it renewed. A set stored meanwhile stays, and the renewal still answers its own set.
TEST_F(CloudTokenRefreshTest, TheRenewedSetIsSavedOnlyOverTheSetItRenewed) {
    const TestTokens signed_in_again{"new-access", "new-refresh", kNow + 3600, "scope-a"};
    enum class Meanwhile { Nothing, Disconnect, SignIn };
    struct Case {
        std::string name;
        bool session_rule;
        Meanwhile meanwhile;
        bool saved;  // the renewed set is stored; else the store keeps what it holds by then
        bool ended;  // answered NotConnected instead of the renewed set
    };
    // The error for a set that was overtaken. It says youtube because the connector has no service
    // name here.
    const TestError replaced{TestErrorKind::Other,
                             "The youtube sign-in was replaced or removed while its session was "
                             "being refreshed; the refreshed session was not kept. Try again."};
    // Just the undisturbed row stores the renewed set. A disconnect leaves the store empty, and a
    // new sign-in leaves the new set, with or without the session rule.
    const std::vector<Case> cases = {
        {"nothing meanwhile", true, Meanwhile::Nothing, true, false},
        {"a disconnect", true, Meanwhile::Disconnect, false, true},
        {"a new sign-in over the old one", true, Meanwhile::SignIn, false, false},
        {"a new sign-in, no session rule", false, Meanwhile::SignIn, false, false},
    };
    for (const bool through_cloud : {true, false}) {
        // The expected set differs by source: the cloud states an expiry and a new refresh token,
        // while the provider gives a lifetime and leaves the stored refresh token in use.
        const TestTokens renewed_set =
            through_cloud
                ? TestTokens{"cloud-access", "cloud-refresh", k2030 - 60, kStored.scope}
                : TestTokens{"local-access", "stored-refresh", kNow + 3600 - 60, kStored.scope};
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, through the cloud: {}", c.name, through_cloud));
            session_rule_ = c.session_rule;
            started_ = generation_.current();
            held_ = kStored;
            saved_.clear();
            // Builds a handler that makes the change and then answers with success, so the renewed
            // set arrives after the store has moved on. The body is copied into the handler,
            // because the parameter is gone when the request comes.
            const auto answer_after = [&](std::string body) {
                return [&, body](const testing::RecordedRequest&) {
                    if (c.meanwhile == Meanwhile::Disconnect) {
                        generation_.end_generation([&] {
                            const std::lock_guard lock(mutex_);
                            held_.reset();
                        });
                    } else if (c.meanwhile == Meanwhile::SignIn) {
                        // Just the set changes and not the generation, so the comparison with the
                        // stored set has to catch this one.
                        const std::lock_guard lock(mutex_);
                        held_ = signed_in_again;
                    }
                    return testing::CannedResponse{.body = body};
                };
            };
            if (through_cloud) {
                cloud_holds_one_account();
                cloud_.on("POST", std::string(kRefresh),
                          answer_after(R"({"tokens":[{"tokenKind":"access","token":"cloud-access",
                            "expiresAtIso":"2030-01-01T00:00:00Z"},
                           {"tokenKind":"refresh","token":"cloud-refresh"}]})"));
            } else {
                // The cloud must fail in a way that permits the fallback, or the provider would
                // not be asked.
                cloud_fails_with(503);
                provider_.on("POST", "/token",
                             answer_after(R"({"access_token":"local-access","expires_in":3600})"));
            }
            Renewals lanes;
            Seams own = seams();
            own.renewals = &lanes;

            const auto renewed =
                refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own);

            // A disconnect answers NotConnected and a new sign-in the replaced error. The renewed
            // set is handed out only when it was also stored.
            if (c.ended)
                EXPECT_EQ(renewed,
                          std::unexpected(TestError{TestErrorKind::NotConnected, "not connected"}));
            else if (c.meanwhile == Meanwhile::SignIn)
                EXPECT_EQ(renewed, std::unexpected(replaced));
            else
                EXPECT_EQ(renewed, renewed_set);
            // Stays empty for the disconnect, which removed the stored set without putting another
            // in its place.
            std::optional<TestTokens> left;
            if (c.saved)
                left = renewed_set;
            else if (c.meanwhile == Meanwhile::SignIn)
                left = signed_in_again;
            EXPECT_EQ(held_, left);
            EXPECT_EQ(saved_.size(), c.saved ? 1u : 0u);
        }
    }
}

// A renewal whose generation moved on while the provider was asked whose the set is (a slow
// Graph /me, say): nothing more is asked of the cloud or the provider for it, nothing is stored,
// and it answers NotConnected after a disconnect and that it was overtaken after a sign-in.
TEST_F(CloudTokenRefreshTest, ARenewalWhoseGenerationMovedOnAsksNothingMore) {
    enum class Meanwhile { Disconnect, SignIn };
    const TestTokens signed_in_again{"new-access", "new-refresh", kNow + 3600, "scope-a"};
    const struct {
        const char* name;
        Meanwhile meanwhile;
        TestError answer;
    } cases[] = {
        {"a disconnect", Meanwhile::Disconnect, {TestErrorKind::NotConnected, "not connected"}},
        {"a sign-in",
         Meanwhile::SignIn,
         {TestErrorKind::Other,
          "The YouTube sign-in was replaced or removed while its session was being refreshed; "
          "the refreshed session was not kept. Try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_holds_one_account();
        // The unread mark makes the renewal ask the set itself for its account, and that is the
        // call during which the generation moves.
        cloud::identity_map::record_unread(dir_.path(), "youtube");
        held_ = kStored;
        started_ = generation_.current();
        auto hooks = connector();
        hooks.service = "YouTube";
        // Answers nothing while the generation is the one the renewal started in. An ended
        // generation is told first, as NotConnected; any other change means that a newer sign-in
        // took over. The session rule is off here, so both refusals come from this hook.
        hooks.gone = [this]() -> std::optional<TestError> {
            if (generation_.current() == started_)
                return std::nullopt;
            if (generation_.ended_since(started_))
                return TestError{TestErrorKind::NotConnected, "not connected"};
            return TestError{TestErrorKind::Other,
                             "The YouTube sign-in was replaced or removed while its session was "
                             "being refreshed; the refreshed session was not kept. Try again."};
        };
        // Stands for a slow question to the provider: the change happens inside it, so it is over
        // by the time the renewal goes on.
        hooks.account_of = [&](const TestTokens&) -> std::optional<std::string> {
            if (c.meanwhile == Meanwhile::Disconnect) {
                generation_.end_generation([&] {
                    const std::lock_guard lock(mutex_);
                    held_.reset();
                });
            } else {
                // Unlike the sign-ins in the tests above, this one begins a generation, so the
                // hook sees a number that moved without having ended.
                std::uint64_t signing_in = generation_.current();
                generation_.begin_generation(signing_in, [&] {
                    const std::lock_guard lock(mutex_);
                    held_ = signed_in_again;
                    return true;
                });
            }
            // A good answer, naming the account the cloud holds, so that nothing but the moved
            // generation can stop the refresh.
            return "UC1";
        };
        Renewals lanes;
        Seams own = seams();
        own.renewals = &lanes;
        const std::size_t cloud_before = cloud_.request_count();
        const std::size_t provider_before = provider_.request_count();
        saved_.clear();

        const auto renewed =
            refresh_cloud_first(hooks, true, kStored, cloud_.client_factory(), own);

        EXPECT_EQ(renewed, std::unexpected(c.answer));
        // The provider's count is checked as well because the client secret is present and a
        // fallback would have been possible.
        EXPECT_EQ(cloud_.request_count(), cloud_before);
        EXPECT_EQ(provider_.request_count(), provider_before);
        EXPECT_TRUE(saved_.empty());
    }
}

TEST_F(CloudTokenRefreshTest, AFailedSaveIsAnsweredAndAnnouncesNothing) {
    save_fails_ = true;
    const TestError save_error{TestErrorKind::Storage, "could not save"};

    cloud_holds_one_account();
    // The cloud succeeded, so its save error is answered as it is. The provider is not tried,
    // although the client secret is there.
    EXPECT_EQ(renew(true), std::unexpected(save_error));
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("cloud returned tokens but saving them failed provider=youtube "
                          "path=cloud"));
    EXPECT_EQ(provider_.request_count(), 0u);

    // In lanes of its own: the cloud's set, kept in the fixture's lane, would be stored first.
    cloud_fails_with(500);
    provider_answers(200, R"({"access_token":"local-access","expires_in":3600})");
    Renewals lanes;
    Seams own = seams();
    own.renewals = &lanes;
    EXPECT_EQ(refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own),
              std::unexpected(save_error));
    // The provider did renew the set, yet there is no event: the announcement follows the save and
    // not the renewal.
    EXPECT_EQ(provider_.request_count(), 1u);
    EXPECT_THAT(events(), ::testing::IsEmpty());
}

// A secret store that cannot be read (the keyring locked), when the renewal starts or by the
// time its answer comes back: the store's error is answered, nothing is stored or deleted and
// nothing is announced. A set renewed meanwhile is not lost: once the store can be read again,
// the next renewal of the same stored set stores it without asking again (a rotated refresh
// token is good for one use only).
TEST_F(CloudTokenRefreshTest, AnUnreadableStoreIsAnErrorAndChangesNothing) {
    // The four moments at which the store can lock. They differ in whether a renewed set is
    // already in hand and would be lost.
    enum class Locked { AtTheStart, WhileTheCloudAnswers, WhileTheProviderAnswers, OnARefusal };
    const TestTokens from_cloud{"cloud-access", "cloud-refresh", k2030 - 60, kStored.scope};
    const TestTokens from_provider{"local-access", "rotated-refresh", kNow + 3600 - 60,
                                   kStored.scope};
    // Just the two rows in which a server hands out new tokens have a set to keep. At the start
    // nothing was asked for, and a refusal yields no tokens.
    const struct {
        const char* name;
        Locked locked;
        std::optional<TestTokens> kept;  // the renewed set the next renewal stores
    } cases[] = {
        {"locked at the start", Locked::AtTheStart, std::nullopt},
        {"locked while the cloud answers", Locked::WhileTheCloudAnswers, from_cloud},
        {"locked while the provider answers", Locked::WhileTheProviderAnswers, from_provider},
        {"locked while the provider refuses", Locked::OnARefusal, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held_ = kStored;
        saved_.clear();
        unreadable_ = c.locked == Locked::AtTheStart;
        // Builds a handler that locks the store and then answers, so the renewal starts with a
        // readable store and finds it locked when it wants to save or delete.
        const auto locking = [&](testing::CannedResponse answer) {
            return [this, answer](const testing::RecordedRequest&) {
                const std::lock_guard lock(mutex_);
                unreadable_ = true;
                return answer;
            };
        };
        if (c.locked == Locked::AtTheStart || c.locked == Locked::WhileTheCloudAnswers) {
            cloud_holds_one_account();
            if (c.locked == Locked::WhileTheCloudAnswers)
                cloud_.on("POST", std::string(kRefresh),
                          locking({.body = R"({"tokens":[{"tokenKind":"access",
                              "token":"cloud-access","expiresAtIso":"2030-01-01T00:00:00Z"},
                              {"tokenKind":"refresh","token":"cloud-refresh"}]})"}));
        } else {
            cloud_fails_with(503);
            provider_.on("POST", "/token",
                         c.locked == Locked::OnARefusal
                             ? locking({.status = 400, .body = R"({"error":"invalid_grant"})"})
                             : locking({.body = R"({"access_token":"local-access",
                                  "expires_in":3600,"refresh_token":"rotated-refresh"})"}));
        }
        Renewals lanes;
        Seams own = seams();
        own.renewals = &lanes;
        // Both servers together, since the check after an early lock is that neither of them was
        // asked.
        const std::size_t asked = cloud_.request_count() + provider_.request_count();
        const std::size_t announced = app_->events().size();

        // The same error in all four cases. In the last it takes the place of the provider's
        // refusal, because the set could not be compared before deleting it.
        EXPECT_EQ(refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own),
                  std::unexpected(kLocked));
        EXPECT_TRUE(saved_.empty());
        EXPECT_EQ(held_, kStored);
        EXPECT_EQ(stored_item(), "the stored set");  // not deleted
        EXPECT_EQ(app_->events().size(), announced);
        if (c.locked == Locked::AtTheStart) {
            EXPECT_EQ(cloud_.request_count() + provider_.request_count(), asked);
        }
        if (!c.kept)
            continue;

        // The keyring is unlocked again, while the lanes stay the same: the kept set lives in
        // them.
        unreadable_ = false;
        const std::size_t renewed_once = cloud_.request_count() + provider_.request_count();
        // Asks for the same stored set as before. The lane stores and answers the set it kept
        // instead of renewing a second time.
        EXPECT_EQ(refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own),
                  *c.kept);
        EXPECT_EQ(cloud_.request_count() + provider_.request_count(), renewed_once);
        EXPECT_THAT(saved_, ElementsAre(*c.kept));
        // The event for a local renewal comes now, along with the save that could not happen
        // earlier. The cloud's set is stored without one.
        EXPECT_EQ(app_->events().size(),
                  announced + (c.locked == Locked::WhileTheProviderAnswers ? 1u : 0u));
    }
}

// A kept set whose access token has expired by the next renewal is renewed from: its refresh
// token is the one the provider handed out last.
TEST_F(CloudTokenRefreshTest, AKeptSetThatExpiredIsRenewedFrom) {
    cloud_fails_with(503);
    // Renews successfully and locks the store at once, which leaves the new set in the lane and
    // the old one in held_.
    provider_.on("POST", "/token", [this](const testing::RecordedRequest&) {
        const std::lock_guard lock(mutex_);
        unreadable_ = true;
        return testing::CannedResponse{.body =
                                           R"({"access_token":"local-access","expires_in":3600,)"
                                           R"("refresh_token":"rotated-refresh"})"};
    });
    EXPECT_EQ(renew(true), std::unexpected(kLocked));

    unreadable_ = false;
    // The kept set lasts until kNow + 3540, so at kNow + 3600 it has run out and cannot simply be
    // stored and answered.
    clock_.set_unix_seconds(kNow + 3600);
    provider_answers(200, R"({"access_token":"later-access","expires_in":3600})");
    // The later lifetime counts from the moved clock: kNow + 3600 + 3600 - 60. This answer has no
    // new refresh token, so the rotated one from the first round carries over.
    const TestTokens renewed{"later-access", "rotated-refresh", kNow + 7200 - 60, kStored.scope};
    EXPECT_EQ(renew(true), renewed);
    const auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The caller still passes the old stored set, but its refresh token was already spent on the
    // first renewal; the kept one has to be sent.
    EXPECT_NE(requests[1].body.find("refresh_token=rotated-refresh"), std::string::npos)
        << requests[1].body;
    // The kept set that had expired was used for renewing and was not itself saved.
    EXPECT_THAT(saved_, ElementsAre(renewed));
}

// ---- Renewals at the same time ----

TEST_F(CloudTokenRefreshTest, TwoRenewalsAtOnceSpendTheRefreshTokenOnce) {
    cloud_holds_one_account();
    // The first renewal is held at the cloud while the second starts.
    brindlecove::testing::RequestGate gate;
    cloud_.on("POST", std::string(kRefresh), [&](const brindlecove::testing::RecordedRequest&) {
        gate.hold();
        return brindlecove::testing::CannedResponse{
            .body = R"({"tokens":[{"tokenKind":"access","token":"cloud-access",
                            "expiresAtIso":"2030-01-01T00:00:00Z"},
                           {"tokenKind":"refresh","token":"cloud-refresh"}]})"};
    });

    // Sized before the threads start, so each writes an element of its own and the vector does not
    // move.
    std::vector<std::expected<TestTokens, TestError>> results(2);
    std::thread first([&] { results[0] = renew(true); });
    // An EXPECT and not an ASSERT: returning here would destroy a thread that was not joined,
    // which ends the program, and would leave the gate closed.
    EXPECT_TRUE(gate.wait_held()) << "the first renewal never reached the cloud";
    std::thread second([&] { results[1] = renew(true); });
    // The second renewal may be waiting for the lane or may not have begun. In both cases it finds
    // the first one's set remembered and still stored.
    gate.release();
    first.join();
    second.join();

    const TestTokens expected{"cloud-access", "cloud-refresh", k2030 - 60, kStored.scope};
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
    // One refresh and one save for two callers, although both got the full set.
    EXPECT_EQ(requests_to(kRefresh), 1u);
    EXPECT_EQ(saved_.size(), 1u);

    // Once the set it gave has expired, the same stored set is renewed again; and a renewal
    // from another stored set (the one just saved) never takes the last one's answer.
    clock_.set_unix_seconds(k2030 - 60);
    // The first round stored the renewed set. The old one must be back for a renewal of it to save
    // its result.
    held_ = kStored;
    EXPECT_TRUE(renew(true));
    EXPECT_EQ(requests_to(kRefresh), 2u);
    // Starts from the set just saved instead of kStored, so the lane's memory, which belongs to
    // kStored, does not apply and the cloud is asked a third time.
    EXPECT_TRUE(renew(true, expected));
    EXPECT_EQ(requests_to(kRefresh), 3u);
}

TEST_F(CloudTokenRefreshTest, TheLastRenewalIsTakenOnlyWhileItsSetIsStored) {
    cloud_holds_one_account();
    const TestTokens renewed{"cloud-access", "cloud-refresh", k2030 - 60, kStored.scope};
    const TestTokens older{"older-access", "older-refresh", kNow - 100, "scope-a"};
    // The remembered set is good only while it is what the store holds. A store that went back to
    // the old set, holds another one or is empty makes the renewal ask again.
    const struct {
        const char* name;
        std::optional<TestTokens> stored_since;  // what the secret store holds afterwards
        bool asks_again;
    } cases[] = {
        {"the renewed set is still stored", renewed, false},
        {"the set it replaced is stored again", kStored, true},
        {"another older set is stored", older, true},
        {"nothing is stored", std::nullopt, true},
    };
    for (const auto& c : cases) {
        Renewals lanes;
        Seams own = seams();
        own.renewals = &lanes;
        held_ = kStored;
        const std::size_t before = requests_to(kRefresh);
        // Fills the lane's memory and stores the renewed set, the common start of each row.
        EXPECT_EQ(refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own),
                  renewed)
            << c.name;

        // Changes the store behind the lane's back, as a sign-in, a disconnect or a restored
        // keyring could.
        held_ = c.stored_since;
        // Asked again over a set that is not the one it renews, the renewal stores nothing and
        // says so.
        const bool replaced = c.stored_since != kStored && c.stored_since != renewed;
        const auto again =
            refresh_cloud_first(connector(), true, kStored, cloud_.client_factory(), own);
        if (replaced)
            EXPECT_EQ(again.error().kind, TestErrorKind::Other) << c.name;
        else
            EXPECT_EQ(again, renewed) << c.name;
        // Counts both renewals of the row: 1 when the second was answered from memory, 2 when it
        // went to the cloud.
        EXPECT_EQ(requests_to(kRefresh) - before, c.asks_again ? 2u : 1u) << c.name;
    }

    // A renewal that finds another set stored drops the memo, even when it fails itself.
    Renewals lanes;
    Seams own = seams();
    own.renewals = &lanes;
    held_ = kStored;
    // Without the client secret, so that the cloud failing below makes the renewal fail and not
    // fall back.
    ASSERT_TRUE(refresh_cloud_first(connector(), false, kStored, cloud_.client_factory(), own));
    held_ = older;
    cloud_fails_with(503);
    EXPECT_FALSE(refresh_cloud_first(connector(), false, kStored, cloud_.client_factory(), own));
    // Looks into the lane directly, as a failed renewal shows nothing of the memory from outside.
    EXPECT_FALSE(lanes.lane("youtube").memo.has_value());
}

TEST_F(CloudTokenRefreshTest, TwoLocalRenewalsAtOnceCallTheProviderOnce) {
    // Makes both renewals take the local way, where a second call would spend the refresh token
    // twice.
    cloud_fails_with(500);
    // The first renewal is held at the provider while the second starts.
    brindlecove::testing::RequestGate gate;
    provider_.on("POST", "/token", [&](const brindlecove::testing::RecordedRequest&) {
        gate.hold();
        return brindlecove::testing::CannedResponse{
            .body = R"({"access_token":"local-access","expires_in":3600})"};
    });

    std::vector<std::expected<TestTokens, TestError>> results(2);
    std::thread first([&] { results[0] = renew(true); });
    // Once this returns, the first renewal is inside the lane with its request open, so the second
    // cannot overtake it.
    EXPECT_TRUE(gate.wait_held()) << "the first renewal never reached the provider";
    std::thread second([&] { results[1] = renew(true); });
    gate.release();
    first.join();
    second.join();

    ASSERT_TRUE(results[0]);
    // The second caller gets the first one's set, tokens and expiry alike.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(provider_.request_count(), 1u);
    // The announcement belongs to the renewal, so the caller that was answered from memory adds
    // none.
    EXPECT_THAT(events(), ElementsAre(R"(connector-local-token-refresh "youtube")"));
}

TEST_F(CloudTokenRefreshTest, RenewalsOfDifferentProvidersDoNotWaitForEachOther) {
    // A YouTube renewal hangs at the cloud while a TikTok one completes.
    cloud_holds_one_account();
    brindlecove::testing::RequestGate gate;
    cloud_.on("POST", std::string(kRefresh), [&](const brindlecove::testing::RecordedRequest&) {
        gate.hold();
        return brindlecove::testing::CannedResponse{.body = R"({"tokens":[]})"};
    });
    // Atomic because the thread below writes it while the test reads it.
    std::atomic<bool> youtube_done{false};
    std::thread youtube([&] {
        (void)renew(false);
        youtube_done = true;
    });
    EXPECT_TRUE(gate.wait_held()) << "the YouTube renewal never reached the cloud";

    // Shares the hooks, the store and the container of lanes with the YouTube renewal; the
    // provider key alone gives it another lane.
    Connector<TestTokens, TestError> tiktok = connector();
    tiktok.provider = "tiktok";
    // The result does not matter here. What counts is that the call returns while the other
    // renewal is still held at the gate.
    auto renewed = refresh_cloud_first(tiktok, false, kStored, cloud_.client_factory(), seams());
    EXPECT_FALSE(renewed);  // the cloud holds no TikTok account
    // Read before the gate opens. Were the lanes shared, the TikTok call could not have come back
    // by this point.
    EXPECT_FALSE(youtube_done.load());
    gate.release();
    youtube.join();
}

// ---- The event ----

TEST_F(CloudTokenRefreshTest, TheEventNeedsAHandleAndNeverFailsTheCaller) {
    // Called directly, without a renewal, to test the announcement by itself.
    notify_local_refresh("spotify", seams());
    EXPECT_THAT(events(), ElementsAre(R"(connector-local-token-refresh "spotify")"));

    const runtime::Services empty;
    // The other seams stay at their defaults, as the announcement needs nothing beyond the
    // services. Without an app handle it does nothing.
    notify_local_refresh("spotify", Seams{.services = &empty});
    EXPECT_EQ(app_->events().size(), 1u);

    // Without the data directory cloud token refresh holds no handle either.
    const runtime::Services no_data_dir{.app = app_};
    notify_local_refresh("spotify", Seams{.services = &no_data_dir});
    EXPECT_EQ(app_->events().size(), 1u);

    // Has both the data directory and a handle, so the event is really sent and fails there. The
    // failure goes to the log, with the provider, and does not reach the caller.
    const runtime::Services failing{.data_dir = dir_.path(),
                                    .app = std::make_shared<FailingContext>()};
    notify_local_refresh("tiktok", Seams{.services = &failing});
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("could not signal the credential re-upload: the main window is gone "
                          "provider=tiktok"));
}

}  // namespace
}  // namespace brindlecove::cloud::token_refresh
