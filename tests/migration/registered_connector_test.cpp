// A connector that the migration knows only by its registration: a stub cloud connector,
// registered beside no other, has its sign-in uploaded and paired, is pulled from the cloud and,
// when the cloud brings another account's set, forgets the old one; the clearing of local account
// data forgets what it keeps. Nothing outside the registration below names it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/identity_map.hpp"
#include "connectors/all.hpp"
#include "connectors/commands/local_account_clear.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "migration/cloud_account_sync.hpp"
#include "migration/cloud_identity_pull.hpp"
#include "migration/credential_bridge.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "support/time.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::migration {
namespace {

namespace fs = std::filesystem;
namespace registration = connectors::framework::registration;
namespace cloud_facet = connectors::framework::cloud_facet;
using cloud_account_sync::CloudUpsertAccountOutcome;
using cloud_identity_pull::CloudIdentityPullReport;
using cloud_identity_pull::PulledIdentity;
using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::string_view kStub = "stub";
constexpr const char* kCloudBase = "https://api.brindlecove.com";

// The cloud's form of a time: RFC 3339 in UTC, whole seconds.
std::string iso(std::int64_t unix_seconds) {
    return support::time::format_rfc3339(unix_seconds);
}

// A tokens answer of one access token expiring at `expiry`.
std::string tokens(const std::string& access, std::int64_t expiry) {
    return json{{"tokens", json::array({{{"tokenKind", "access"},
                                         {"token", access},
                                         {"expiresAtIso", iso(expiry)}}})}}
        .dump();
}

// What the stub connector keeps and what was asked of it.
struct StubState {
    std::optional<cloud_facet::LoadedCredential> set;
    // The account its cache names.
    std::optional<std::string> cached;
    std::vector<std::string> saved_for;
    int fresh_starts = 0;
    int ended_runs = 0;
};

class RegisteredConnectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("CLOUD_API_URL", kCloudBase, 1);
        registrations_.push_back(stub_registration());
        // The services as the assembly builds them, from these registrations alone.
        services_.emplace(runtime::Services{
            .secrets = secrets_,
            .clock = &clock_,
            .data_dir = dir_.path(),
            .account_readers = registration::cache_readers(registrations_),
            .paired_providers = registration::paired_providers(registrations_),
            .paired_identity_types = registration::paired_identity_types(registrations_)});
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               json{{"token", "session-1"}}.dump()));
    }
    void TearDown() override {
        services_.reset();
        ::unsetenv("CLOUD_API_URL");
    }

    // The stub: one credential for every identity type of its provider, pulled and paired, with
    // a fresh start and runs to end, its state in `stub_`.
    registration::Registration stub_registration() {
        registration::Registration stub;
        stub.key = kStub;
        stub.cached_account = [this](const fs::path&) { return stub_.cached; };
        stub.forget_account = [this](const fs::path&) -> std::expected<void, std::string> {
            ++stub_.fresh_starts;
            stub_.cached.reset();
            return {};
        };
        stub.end_runs = [this] {
            ++stub_.ended_runs;
            return std::function<void()>([] {});
        };
        cloud_facet::Credential credential;
        credential.scope = [] { return std::optional<std::string>("stub.read"); };
        credential.load = [this]() -> cloud_facet::LoadResult { return stub_.set; };
        credential.save = [this](std::string_view account,
                                 const cloud_facet::PulledToken& token) -> cloud_facet::SaveResult {
            stub_.set = cloud_facet::LoadedCredential{token.access_expiry, token.access_token,
                                                      token.refresh_token};
            stub_.saved_for.emplace_back(account);
            return {};
        };
        stub.cloud = {
            .provider = kStub,
            .pulled = true,
            .paired = true,
            .credentials = {credential},
            .sign_in_generation = [this]() -> connectors::framework::SignInGeneration& {
                return generation_;
            },
        };
        return stub;
    }

    // One workspace listing one stub identity of `account`, whose download answers a live
    // access token named after the account.
    void list_stub_identity(const std::string& account) {
        server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   {.body = json::array({{{"id", "id-" + account},
                                          {"provider", kStub},
                                          {"providerAccountId", account},
                                          {"identityType", "account"}}})
                                .dump()});
        server_.on("GET", "/api/v1/platform-identities/id-" + account + "/tokens",
                   {.body = tokens("access-" + account, kNow + 3600)});
    }

    CloudIdentityPullReport pull() {
        return cloud_identity_pull::pull_blocking(registrations_, dir_.path(),
                                                  server_.client_factory());
    }

    StubState stub_;
    std::mutex write_lock_;
    connectors::framework::SignInGeneration generation_{write_lock_};
    std::vector<registration::Registration> registrations_;
    testing::TempDir dir_{"brindlecove-registered-connector"};
    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    testing::FakeClock clock_{kNow};
    std::optional<runtime::ScopedServices> services_;
    testing::FakeServer server_;
};

TEST_F(RegisteredConnectorTest, ItsSignInIsUploadedAndPaired) {
    stub_.set = cloud_facet::LoadedCredential{kNow + 3600, "stub-access", std::nullopt};
    server_.on("POST", "/api/v1/workspaces/ws-1/platform-identities",
               {.status = 201, .body = R"({"id":"pi-1"})"});
    server_.on("PUT", "/api/v1/platform-identities/pi-1/tokens", {.status = 204});

    // The program's own connectors know no stub: without its registration nothing is read.
    const auto unknown = cloud_account_sync::cloud_upsert_account_blocking(
        connectors::all(), kCloudBase, "session-1", "ws-1", "stub", "acct-1", "account", "Stub",
        server_.client_factory());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message,
              "No local credential source for provider=stub identityType=account");
    EXPECT_TRUE(server_.requests().empty());

    EXPECT_EQ(cloud_account_sync::cloud_upsert_account_blocking(
                  registrations_, kCloudBase, "session-1", "ws-1", "stub", "acct-1", "account",
                  "Stub", server_.client_factory()),
              (CloudUpsertAccountOutcome{"pi-1", true}));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[1].body)["token"], "stub-access");
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "stub"), "acct-1");
}

TEST_F(RegisteredConnectorTest, TheClearingForgetsWhatItsRegistrationNames) {
    registration::Registration stub = stub_registration();
    stub.cleared_secrets = {{"stub", "oauth_tokens", "stub_token"}};
    stub.cleared_files = {{"stub_cache.json", "stub_cache"}};
    int generation_ends = 0;
    stub.end_generation = [&](const std::function<void()>& steps) {
        ++generation_ends;
        steps();
    };
    secrets_->put("com.brindlecove.desktop.stub", "oauth_tokens", "{}");
    std::ofstream(dir_.path() / "stub_cache.json") << "{}";
    cloud::identity_map::record(dir_.path(), "stub", "A");
    ASSERT_EQ(cloud::identity_map::lookup(dir_.path(), "stub"), "A");

    EXPECT_TRUE(connectors::commands::clear_local_account_data(
                    nullptr, {}, connectors::framework::registry::ConnectorRegistry{}, dir_.path(),
                    connectors::commands::process_account_data_services({stub}))
                    .empty());
    EXPECT_EQ(secrets_->get("com.brindlecove.desktop.stub", "oauth_tokens"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir_.path() / "stub_cache.json"));
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "stub"), std::nullopt);
    EXPECT_GE(generation_ends, 1);
}

// What the stub's state belongs to before the pull, and whether the pulled set of account B
// starts it from nothing.
struct PullCase {
    std::string name;
    std::optional<std::string> paired;
    std::optional<std::string> cached;
    int fresh_starts;

    friend void PrintTo(const PullCase& c, std::ostream* out) { *out << c.name; }
};

class RegisteredConnectorPullTest : public RegisteredConnectorTest,
                                    public ::testing::WithParamInterface<PullCase> {};

TEST_P(RegisteredConnectorPullTest, ItIsPulledPairedAndForgetsAnotherAccount) {
    const PullCase& c = GetParam();
    if (c.paired)
        cloud::identity_map::record(dir_.path(), "stub", *c.paired);
    stub_.cached = c.cached;
    list_stub_identity("B");
    const std::uint64_t before = generation_.current();

    const CloudIdentityPullReport report = pull();

    EXPECT_EQ(report.pulled, (std::vector<PulledIdentity>{{"stub", "account", "B"}}));
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.skipped_reason, std::nullopt);
    ASSERT_TRUE(stub_.set);
    EXPECT_EQ(stub_.set->access_token, "access-B");
    EXPECT_EQ(stub_.set->expiry, kNow + 3600);
    EXPECT_EQ(stub_.saved_for, (std::vector<std::string>{"B"}));
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "stub"), "B");
    // What the old account had running ends, and its state goes, with the fresh start.
    EXPECT_EQ(stub_.fresh_starts, c.fresh_starts);
    EXPECT_EQ(stub_.ended_runs, c.fresh_starts);
    // The stored set begins a generation of the stub's own.
    EXPECT_GT(generation_.current(), before);
}

INSTANTIATE_TEST_SUITE_P(States, RegisteredConnectorPullTest,
                         ::testing::Values(PullCase{"PairedWithAnotherAccount", "A", "A", 1},
                                           PullCase{"CachedAnotherAccount", std::nullopt, "A", 1},
                                           PullCase{"OfNoKnownAccount", std::nullopt, std::nullopt,
                                                    1},
                                           PullCase{"PairedWithThisAccount", "B", "B", 0},
                                           PullCase{"CachedThisAccount", std::nullopt, "B", 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::migration
