// A stored Threads sign-in is forgotten only when Threads refuses it: 401 or 403 from the API,
// or an error answer with code 190 (from the API or a token endpoint). Everything else that can
// go wrong on the way (a time-out, a 5xx, a 429, a broken or cut body, a TLS failure, and 401
// or 403 from a token endpoint without code 190) keeps the token set, so a flaky network never
// signs the user out. One table, every road: the sync with a valid token, the sync with a due
// token, and the forced renewal.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/threads/flow.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::flow {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;

constexpr std::int64_t kReconnectNow = 1'700'000'000;

enum class Road { Sync, Renewal, Forced };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    bool forgotten;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class ThreadsReconnectTest : public ThreadsFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ThreadsReconnectTest, OnlyARefusalForgetsTheStoredSet) {
    const Case& c = GetParam();
    const std::int64_t expires_at =
        c.road == Road::Sync ? kReconnectNow + 10 * 86'400 : kReconnectNow + 100;
    store_tokens("tok", expires_at);
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    if (c.road == Road::Sync)
        server_.on("GET", "/v1.0/me", answer);
    else
        server_.on("GET", "/refresh_access_token", answer);

    // A short time limit, so that the time-out case waits 300 ms rather than 30 s.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    const bool failed = c.road == Road::Forced
                            ? !force_refresh(http, clock_)
                            : !fetch_full_details_with_valid_token(dir(), http, clock_);
    EXPECT_TRUE(failed);
    if (c.forgotten)
        EXPECT_FALSE(stored_tokens());
    else
        EXPECT_EQ(stored_tokens(), (types::ThreadsTokenSet{"tok", expires_at, "threads_basic"}));
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"access_token":)"};
const CannedResponse kCanned190{.status = 400, .body = R"({"error":{"message":"x","code":190}})"};
const CannedResponse k401{.status = 401, .body = R"({"error":{"message":"x","code":102}})"};

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, ThreadsReconnectTest,
    ::testing::Values(Case{"SyncTimeOut", Road::Sync, kTimeOut, false},
                      Case{"Sync500", Road::Sync, CannedResponse{.status = 500}, false},
                      Case{"Sync503", Road::Sync, CannedResponse{.status = 503}, false},
                      Case{"Sync429", Road::Sync, CannedResponse{.status = 429}, false},
                      Case{"SyncCutBody", Road::Sync, kCutBody, false},
                      Case{"SyncBrokenBody", Road::Sync, kBrokenBody, false},
                      Case{"SyncTls", Road::Sync, std::nullopt, false},
                      Case{"Sync401", Road::Sync, k401, true},
                      Case{"Sync403", Road::Sync, CannedResponse{.status = 403}, true},
                      Case{"Sync190", Road::Sync, kCanned190, true},
                      Case{"RenewalTimeOut", Road::Renewal, kTimeOut, false},
                      Case{"Renewal500", Road::Renewal, CannedResponse{.status = 500}, false},
                      Case{"Renewal429", Road::Renewal, CannedResponse{.status = 429}, false},
                      Case{"RenewalCutBody", Road::Renewal, kCutBody, false},
                      Case{"RenewalBrokenBody", Road::Renewal, kBrokenBody, false},
                      Case{"RenewalTls", Road::Renewal, std::nullopt, false},
                      Case{"Renewal401", Road::Renewal, k401, false},
                      Case{"Renewal190", Road::Renewal, kCanned190, true},
                      Case{"ForcedTimeOut", Road::Forced, kTimeOut, false},
                      Case{"Forced503", Road::Forced, CannedResponse{.status = 503}, false},
                      Case{"ForcedTls", Road::Forced, std::nullopt, false},
                      Case{"Forced403", Road::Forced, CannedResponse{.status = 403}, false},
                      Case{"Forced190", Road::Forced, kCanned190, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::connectors::threads::flow
