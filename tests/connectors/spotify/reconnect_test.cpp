// A stored Spotify sign-in is forgotten only when Spotify refuses it: a 401 or 403 from the Web
// API, or invalid_grant from the token endpoint. Everything else that can go wrong on the way (a
// time-out, a 5xx, a 429, a broken or cut body, a TLS failure) keeps the token set, so a flaky
// network never signs the user out. One table, every road: the snapshot with a valid token, the
// local renewal of an expired one, and the cloud-first renewal, where whatever the cloud answers
// (its refusals included) leaves the set for the user to reconnect.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cloud/identity_map.hpp"
#include "connectors/spotify/flow.hpp"
#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::spotify::flow {
namespace {

namespace json = support::json;
using namespace std::chrono_literals;
using testing::CannedResponse;
using types::SpotifyTokenSet;

constexpr const char* kReconnectService = "com.brindlecove.desktop.spotify";
constexpr const char* kCloudRefresh = "/api/v1/platform-identities/refresh-tokens";

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Road { Sync, Renewal, Cloud };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    bool forgotten;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class SpotifyReconnectTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = secrets_, .data_dir = dir_.path()});
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        ::setenv("SPOTIFY_CLIENT_ID", "client", 1);
        ::setenv("SPOTIFY_SCOPES", "user-read-email", 1);
        ::setenv("SPOTIFY_CLIENT_SECRET", "secret", 1);
    }
    void TearDown() override {
        services_.reset();
        for (const char* name :
             {"CLOUD_API_URL", "SPOTIFY_CLIENT_ID", "SPOTIFY_SCOPES", "SPOTIFY_CLIENT_SECRET"})
            ::unsetenv(name);
    }

    // A signed-in desktop whose cloud holds the Spotify account; without the client secret the
    // cloud's answer alone decides the renewal.
    void cloud_holds_the_account(const CannedResponse& refresh_answer) {
        ASSERT_TRUE(runtime::local_store::save(dir_.path(), "cloud_auth_session",
                                               R"({"token":"cloud-session"})"));
        // The stored set's account, as its first read paired it.
        cloud::identity_map::record(dir_.path(), "spotify", "u1");
        ::unsetenv("SPOTIFY_CLIENT_SECRET");
        server_.on("GET", "/api/v1/workspaces", {.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   {.body = R"([{"provider":"spotify","providerAccountId":"u1"}])"});
        server_.on("POST", kCloudRefresh, refresh_answer);
    }

    std::shared_ptr<testing::MemorySecretBackend> secrets_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeServer server_;
    testing::TempDir dir_{"brindlecove-spotify-reconnect"};
};

TEST_P(SpotifyReconnectTest, OnlyARefusalForgetsTheStoredSet) {
    const Case& c = GetParam();
    const SpotifyTokenSet tokens{"tok", "r-1", c.road == Road::Sync ? now() + 3600 : 1000, "s"};
    secrets_->put(kReconnectService, "oauth_tokens", json::to_text(tokens));
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    if (c.road == Road::Cloud) {
        cloud_holds_the_account(answer);
    } else {
        server_.on("GET", "/v1/me", answer);
        server_.on("POST", "/api/token", answer);
    }

    // A short time limit, so that the time-out case waits 300 ms rather than minutes.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    const bool failed =
        c.road == Road::Sync ? !sync_full_details(dir_.path(), http) : !force_refresh(http);
    EXPECT_TRUE(failed);
    const auto stored = secrets_->get(kReconnectService, "oauth_tokens");
    if (c.forgotten) {
        EXPECT_FALSE(stored.has_value());
    } else {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(json::from_text<SpotifyTokenSet>(*stored), tokens);
    }
    if (c.road == Road::Cloud && c.answer) {
        // The cloud was asked for the renewal, and Spotify not at all.
        EXPECT_EQ(server_.requests_to(kCloudRefresh).size(), 1u);
        EXPECT_EQ(server_.requests_to("/api/token").size(), 0u);
    }
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"id":)"};

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, SpotifyReconnectTest,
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
}  // namespace brindlecove::connectors::spotify::flow
