// A stored YouTube sign-in is forgotten only when Google refuses it: a 401 or 403 from the Data
// API, or invalid_grant from the token endpoint. Everything else that can go wrong on the way (a
// time-out, a 5xx, a 429, a broken or cut body, a TLS failure) keeps the token set, so a flaky
// network never signs the user out. One table, every road: the channel sync with a valid token,
// the local renewal of an expired one, and the cloud-first renewal, where whatever the cloud
// answers (its refusals included) leaves the set for the user to reconnect.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/identity_map.hpp"
#include "connectors/youtube/flow.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube::flow {
namespace {

namespace json = support::json;
using namespace std::chrono_literals;
using testing::CannedResponse;
using types::TokenSet;

constexpr const char* kReconnectService = "com.brindlecove.desktop.youtube";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The cloud's requests of a renewal, in their order; the table's answer is the refresh's.
constexpr const char* kWorkspaces = "/api/v1/workspaces";
constexpr const char* kIdentities = "/api/v1/workspaces/ws-1/platform-identities";
constexpr const char* kCloudRefresh = "/api/v1/platform-identities/refresh-tokens";

enum class Road { Sync, Renewal, Cloud };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    bool forgotten;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class YoutubeReconnectTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = secrets_, .data_dir = dir_.path()});
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        ::setenv("GOOGLE_YOUTUBE_CLIENT_ID", "client", 1);
        ::setenv("GOOGLE_YOUTUBE_CLIENT_SECRET", "secret", 1);
    }
    void TearDown() override {
        services_.reset();
        ::unsetenv("CLOUD_API_URL");
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_ID");
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_SECRET");
    }

    // A signed-in desktop whose cloud holds the YouTube account; without the client secret the
    // cloud's answer alone decides the renewal.
    void cloud_holds_the_account(const CannedResponse& refresh_answer) {
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               R"({"token":"cloud-session"})"));
        // The stored set's account, as its first read paired it.
        cloud::identity_map::record(dir_.path(), "youtube", "UC1");
        ::unsetenv("GOOGLE_YOUTUBE_CLIENT_SECRET");
        server_.on("GET", kWorkspaces, {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", kIdentities,
                   {.body = R"([{"provider":"youtube","providerAccountId":"UC1"}])"});
        server_.on("POST", kCloudRefresh, refresh_answer);
    }

    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeServer server_;
    testing::TempDir dir_{"brindlecove-youtube-reconnect"};
};

TEST_P(YoutubeReconnectTest, OnlyARefusalForgetsTheStoredSet) {
    const Case& c = GetParam();
    const TokenSet tokens{"tok", "r-1", c.road == Road::Sync ? now_seconds() + 3600 : 1000, "s"};
    secrets_->put(kReconnectService, "oauth_tokens", json::to_text(tokens));
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    if (c.road == Road::Cloud) {
        cloud_holds_the_account(answer);
    } else {
        server_.on("GET", "/youtube/v3/channels", answer);
        server_.on("POST", "/token", answer);
    }

    // A short time limit, so that the time-out case waits 300 ms rather than minutes.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    const bool failed = c.road == Road::Sync
                            ? !fetch_full_details_with_valid_token(dir_.path(), http)
                            : !force_refresh(http);
    EXPECT_TRUE(failed);
    const auto stored = secrets_->get(kReconnectService, "oauth_tokens");
    if (c.forgotten) {
        EXPECT_FALSE(stored.has_value());
    } else {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(json::from_text<TokenSet>(*stored), tokens);
    }
    if (c.road == Road::Cloud && c.answer) {
        // The cloud was asked for the renewal, and Google not at all.
        EXPECT_EQ(server_.requests_to(kCloudRefresh).size(), 1u);
        EXPECT_EQ(server_.requests_to("/token").size(), 0u);
    }
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"items":[{"id":)"};

INSTANTIATE_TEST_SUITE_P(
    BothRoads, YoutubeReconnectTest,
    ::testing::Values(Case{"SyncTimeOut", Road::Sync, kTimeOut, false},
                      Case{"Sync500", Road::Sync, CannedResponse{.status = 500}, false},
                      Case{"Sync503", Road::Sync, CannedResponse{.status = 503}, false},
                      Case{"Sync429", Road::Sync, CannedResponse{.status = 429}, false},
                      Case{"SyncCutBody", Road::Sync, kCutBody, false},
                      Case{"SyncBrokenBody", Road::Sync, kBrokenBody, false},
                      Case{"SyncTls", Road::Sync, std::nullopt, false},
                      Case{"Sync401", Road::Sync, CannedResponse{.status = 401}, true},
                      Case{"Sync403", Road::Sync, CannedResponse{.status = 403}, true},
                      Case{"RenewalTimeOut", Road::Renewal, kTimeOut, false},
                      Case{"Renewal500", Road::Renewal, CannedResponse{.status = 500}, false},
                      Case{"Renewal503", Road::Renewal, CannedResponse{.status = 503}, false},
                      Case{"Renewal429", Road::Renewal, CannedResponse{.status = 429}, false},
                      Case{"RenewalCutBody", Road::Renewal, kCutBody, false},
                      Case{"RenewalBrokenBody", Road::Renewal, kBrokenBody, false},
                      Case{"RenewalTls", Road::Renewal, std::nullopt, false},
                      Case{"RenewalInvalidGrant", Road::Renewal,
                           CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"},
                           true},
                      // The cloud's own time limit (30 s) has no seam on this road; the cloud
                      // renewal's tests cover a cloud time-out.
                      Case{"Cloud500", Road::Cloud, CannedResponse{.status = 500}, false},
                      Case{"Cloud503", Road::Cloud, CannedResponse{.status = 503}, false},
                      Case{"Cloud429", Road::Cloud, CannedResponse{.status = 429}, false},
                      Case{"CloudCutBody", Road::Cloud, kCutBody, false},
                      Case{"CloudBrokenBody", Road::Cloud, kBrokenBody, false},
                      Case{"CloudTls", Road::Cloud, std::nullopt, false},
                      Case{"Cloud401", Road::Cloud, CannedResponse{.status = 401}, false},
                      Case{"Cloud409", Road::Cloud, CannedResponse{.status = 409}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::connectors::youtube::flow
