// A stored X sign-in is forgotten only when X refuses it: 401 or 403 from the API, or
// invalid_grant from the token endpoint. Everything else that can go wrong on the way (a
// time-out, a 5xx, a 429, a broken or cut body, a TLS failure, another error body of the token
// endpoint) keeps the token set, so a flaky network never signs the user out. One table, every
// road: the sync with a valid token, the sync with an expired token, and the forced renewal.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/x/flow.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::flow {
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

class XReconnectTest : public XFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(XReconnectTest, OnlyARefusalForgetsTheStoredSet) {
    const Case& c = GetParam();
    const std::int64_t expires_at = c.road == Road::Sync ? kReconnectNow + 3600 : kReconnectNow;
    store_tokens("tok", expires_at);
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    if (c.road == Road::Sync)
        server_.on("GET", "/2/users/me", answer);
    else
        server_.on("POST", "/2/oauth2/token", answer);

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
        EXPECT_EQ(stored_tokens(), (types::XTokenSet{"tok", "refresh-1", expires_at, kScope}));
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"access_token":)"};
const CannedResponse kInvalidGrantResponse{.status = 400, .body = R"({"error":"invalid_grant"})"};
const CannedResponse kInvalidRequest{
    .status = 401, .body = R"({"error":"unauthorized_client","error_description":"x"})"};
const CannedResponse kProblem429{.status = 429,
                                 .body = R"({"title":"Too Many Requests","detail":"slow"})"};

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, XReconnectTest,
    ::testing::Values(Case{"SyncTimeOut", Road::Sync, kTimeOut, false},
                      Case{"Sync500", Road::Sync, CannedResponse{.status = 500}, false},
                      Case{"Sync503", Road::Sync, CannedResponse{.status = 503}, false},
                      Case{"Sync429", Road::Sync, kProblem429, false},
                      Case{"SyncCutBody", Road::Sync, kCutBody, false},
                      Case{"SyncBrokenBody", Road::Sync, kBrokenBody, false},
                      Case{"SyncTls", Road::Sync, std::nullopt, false},
                      Case{"SyncInvalidGrantBody", Road::Sync, kInvalidGrantResponse, false},
                      Case{"Sync401", Road::Sync, CannedResponse{.status = 401}, true},
                      Case{"Sync403", Road::Sync, CannedResponse{.status = 403}, true},
                      Case{"RenewalTimeOut", Road::Renewal, kTimeOut, false},
                      Case{"Renewal500", Road::Renewal, CannedResponse{.status = 500}, false},
                      Case{"Renewal429", Road::Renewal, kProblem429, false},
                      Case{"RenewalCutBody", Road::Renewal, kCutBody, false},
                      Case{"RenewalBrokenBody", Road::Renewal, kBrokenBody, false},
                      Case{"RenewalTls", Road::Renewal, std::nullopt, false},
                      Case{"Renewal401", Road::Renewal, kInvalidRequest, false},
                      Case{"Renewal403", Road::Renewal, CannedResponse{.status = 403}, false},
                      Case{"RenewalInvalidGrant", Road::Renewal, kInvalidGrantResponse, true},
                      Case{"ForcedTimeOut", Road::Forced, kTimeOut, false},
                      Case{"Forced503", Road::Forced, CannedResponse{.status = 503}, false},
                      Case{"ForcedTls", Road::Forced, std::nullopt, false},
                      Case{"Forced401", Road::Forced, kInvalidRequest, false},
                      Case{"ForcedInvalidGrant", Road::Forced, kInvalidGrantResponse, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::connectors::x::flow
