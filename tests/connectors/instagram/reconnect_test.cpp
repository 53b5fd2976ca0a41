// A stored Instagram token is forgotten only when Meta refuses it: a 401 or 403 from a Graph
// read, or Graph error code 190 from a read or from the token exchange. Everything else that can
// go wrong on the way (a time-out, a 5xx, a 429, a broken or cut body, a TLS failure) keeps the
// token, so a flaky network never signs the user out. One table, every road: the sync with a
// valid token, the local exchange of a token due for renewal, and the cloud-first renewal, where
// whatever the cloud answers (its refusals included) leaves the token for the user to reconnect.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "connectors/instagram/flow.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::instagram::flow {
namespace {

using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using testing::kNow;

enum class Road { Sync, Renewal, Cloud };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    bool forgotten;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class InstagramReconnectTest : public testing::InstagramTest,
                               public ::testing::WithParamInterface<Case> {};

TEST_P(InstagramReconnectTest, OnlyARefusalForgetsTheStoredToken) {
    const Case& c = GetParam();
    const std::int64_t expires_at = c.road == Road::Sync ? kNow + 30 * 86400 : kNow + 100;
    store_tokens(expires_at);
    store_page("P1");
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    switch (c.road) {
        case Road::Sync:
            server_.on("GET", testing::kAccounts, answer);
            break;
        case Road::Renewal:
            ::setenv("INSTAGRAM_META_APP_SECRET", "app-secret-1", 1);
            server_.on("GET", testing::kExchange, answer);
            break;
        case Road::Cloud:
            serve_cloud_refresh(answer);
            break;
    }

    // A short time limit, so that the time-out case waits 300 ms rather than 30 s.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    EXPECT_FALSE(fetch_full_details_with_valid_token(dir_.path(), http, clock_));
    if (c.forgotten) {
        EXPECT_FALSE(stored_tokens());
    } else {
        EXPECT_EQ(
            stored_tokens(),
            (nlohmann::json{{"access_token", "tok"}, {"expires_at", expires_at}, {"scope", "s"}}));
    }
    if (c.road == Road::Cloud && c.answer) {
        // The cloud was asked for the renewal, and Meta not at all.
        EXPECT_EQ(server_.requests_to("/api/v1/platform-identities/refresh-tokens").size(), 1u);
        EXPECT_EQ(server_.requests_to(testing::kExchange).size(), 0u);
    }
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"data":[{"id":)"};
const CannedResponse kCode190{.status = 400, .body = R"({"error":{"message":"x","code":190}})"};
const CannedResponse k401Other{.status = 401, .body = R"({"error":{"message":"x","code":1}})"};

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, InstagramReconnectTest,
    ::testing::Values(Case{"SyncTimeOut", Road::Sync, kTimeOut, false},
                      Case{"Sync500", Road::Sync, CannedResponse{.status = 500}, false},
                      Case{"Sync503", Road::Sync, CannedResponse{.status = 503}, false},
                      Case{"Sync429", Road::Sync, CannedResponse{.status = 429}, false},
                      Case{"SyncCutBody", Road::Sync, kCutBody, false},
                      Case{"SyncBrokenBody", Road::Sync, kBrokenBody, false},
                      Case{"SyncTls", Road::Sync, std::nullopt, false},
                      Case{"Sync401", Road::Sync, CannedResponse{.status = 401}, true},
                      Case{"Sync403", Road::Sync, CannedResponse{.status = 403}, true},
                      Case{"SyncCode190", Road::Sync, kCode190, true},
                      Case{"RenewalTimeOut", Road::Renewal, kTimeOut, false},
                      Case{"Renewal500", Road::Renewal, CannedResponse{.status = 500}, false},
                      Case{"Renewal503", Road::Renewal, CannedResponse{.status = 503}, false},
                      Case{"Renewal429", Road::Renewal, CannedResponse{.status = 429}, false},
                      Case{"RenewalCutBody", Road::Renewal, kCutBody, false},
                      Case{"RenewalBrokenBody", Road::Renewal, kBrokenBody, false},
                      Case{"RenewalTls", Road::Renewal, std::nullopt, false},
                      Case{"Renewal401WithoutCode190", Road::Renewal, k401Other, false},
                      Case{"RenewalCode190", Road::Renewal, kCode190, true},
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
}  // namespace brindlecove::connectors::instagram::flow
