// A stored TikTok token set is forgotten only when TikTok refuses it: a 401 or 403 or the codes
// access_token_invalid and scope_not_authorized from a read, or invalid_grant from TikTok's own
// token endpoint. Everything else that can go wrong on the way (a time-out, a 5xx, a 429, a
// broken or cut body, a TLS failure) keeps the set, so a flaky network never signs the user
// out. One table, every road: the sync with a valid token, the local renewal after the cloud
// could not be reached, and the cloud-first renewal, where whatever the cloud answers (its
// refusals included) leaves the set for the user to reconnect.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "connectors/tiktok/flow.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::tiktok::flow {
namespace {

using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using testing::kNow;

enum class Road { Sync, Local, Cloud };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    bool forgotten;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class TikTokReconnectTest : public testing::TikTokTest,
                            public ::testing::WithParamInterface<Case> {};

TEST_P(TikTokReconnectTest, OnlyARefusalForgetsTheStoredSet) {
    const Case& c = GetParam();
    const std::int64_t expires_at = c.road == Road::Sync ? kNow + 86400 : kNow - 1;
    store_tokens(expires_at);
    const auto before = stored_tokens();
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    switch (c.road) {
        case Road::Sync:
            server_.on("GET", testing::kUserInfo, answer);
            break;
        case Road::Local:
            ::setenv("TIKTOK_CLIENT_SECRET", "sec", 1);
            serve_cloud_refresh(CannedResponse{.status = 503});
            server_.on("POST", testing::kToken, answer);
            break;
        case Road::Cloud:
            ::setenv("TIKTOK_CLIENT_SECRET", "sec", 1);
            serve_cloud_refresh(answer);
            break;
    }

    // A short time limit, so that the time-out case waits 300 ms rather than 30 s.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    EXPECT_FALSE(fetch_full_details_with_valid_token(dir_.path(), http, clock_));
    if (c.forgotten)
        EXPECT_FALSE(stored_tokens());
    else
        EXPECT_EQ(stored_tokens(), before);
    // The road was the one named: the cloud asked first on both renewals, TikTok's token
    // endpoint only after the cloud could not be reached.
    if (c.answer && c.road != Road::Sync) {
        EXPECT_EQ(server_.requests_to(testing::kCloudRefresh).size(), 1u);
    }
    if (c.answer && c.road == Road::Local) {
        EXPECT_EQ(server_.requests_to(testing::kToken).size(), 1u);
    }
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
const CannedResponse kBrokenBody{.body = R"({"data":{"user":)"};
const CannedResponse kTokenInvalid{.body =
                                       R"({"data":{"user":{"open_id":"o","display_name":"d"}},)"
                                       R"("error":{"code":"access_token_invalid","message":"m"}})"};
const CannedResponse kScope{.body = R"({"data":{"user":{"open_id":"o","display_name":"d"}},)"
                                    R"("error":{"code":"scope_not_authorized","message":"m"}})"};
const CannedResponse kInvalidGrant{.status = 400, .body = R"({"error":"invalid_grant"})"};
const CannedResponse kNestedGrant{.status = 400,
                                  .body = R"({"error":{"code":"invalid_grant","log_id":"L"}})"};
const CannedResponse kOtherCode{.status = 401, .body = R"({"error":"invalid_client"})"};

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, TikTokReconnectTest,
    ::testing::Values(Case{"SyncTimeOut", Road::Sync, kTimeOut, false},
                      Case{"Sync500", Road::Sync, CannedResponse{.status = 500}, false},
                      Case{"Sync503", Road::Sync, CannedResponse{.status = 503}, false},
                      Case{"Sync429", Road::Sync, CannedResponse{.status = 429}, false},
                      Case{"SyncCutBody", Road::Sync, kCutBody, false},
                      Case{"SyncBrokenBody", Road::Sync, kBrokenBody, false},
                      Case{"SyncTls", Road::Sync, std::nullopt, false},
                      Case{"Sync401", Road::Sync, CannedResponse{.status = 401}, true},
                      Case{"Sync403", Road::Sync, CannedResponse{.status = 403}, true},
                      Case{"SyncTokenInvalid", Road::Sync, kTokenInvalid, true},
                      Case{"SyncScopeNotAuthorized", Road::Sync, kScope, true},
                      Case{"LocalTimeOut", Road::Local, kTimeOut, false},
                      Case{"Local500", Road::Local, CannedResponse{.status = 500}, false},
                      Case{"Local503", Road::Local, CannedResponse{.status = 503}, false},
                      Case{"Local429", Road::Local, CannedResponse{.status = 429}, false},
                      Case{"LocalCutBody", Road::Local, kCutBody, false},
                      Case{"LocalBrokenBody", Road::Local, kBrokenBody, false},
                      Case{"Local401OtherCode", Road::Local, kOtherCode, false},
                      Case{"LocalInvalidGrant", Road::Local, kInvalidGrant, true},
                      Case{"LocalNestedInvalidGrant", Road::Local, kNestedGrant, true},
                      // The cloud's own time limit (30 s) has no seam on this road; the cloud
                      // renewal's tests cover a cloud time-out.
                      Case{"Cloud500", Road::Cloud, CannedResponse{.status = 500}, false},
                      Case{"Cloud429", Road::Cloud, CannedResponse{.status = 429}, false},
                      Case{"CloudCutBody", Road::Cloud, kCutBody, false},
                      Case{"CloudBrokenBody", Road::Cloud, kBrokenBody, false},
                      Case{"CloudTls", Road::Cloud, std::nullopt, false},
                      Case{"Cloud401", Road::Cloud, CannedResponse{.status = 401}, false},
                      Case{"Cloud409", Road::Cloud, CannedResponse{.status = 409}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::connectors::tiktok::flow
