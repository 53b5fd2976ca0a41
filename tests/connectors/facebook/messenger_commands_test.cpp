// The Messenger commands over an in-memory secret store and a loopback graph.facebook.com: no
// failure of a Messenger road (a time-out, a 5xx, a 429, a broken or cut body, a TLS failure,
// even Facebook's 401 and 403) deletes a stored token; a failed cache save keeps the earlier
// snapshot; and a sync that outlives a disconnect writes no cache back.

#include "connectors/facebook/messenger_commands.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/user_store.hpp"

namespace brindlecove::connectors::facebook::commands {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using types::FacebookErrorKind;

constexpr const char* kUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
// The expiry lies some three thousand years ahead, so a token is not lost to the calendar while a
// test looks for other causes. The tests compare this text exactly.
constexpr const char* kUserToken = R"({"access_token":"u","expires_at":99999999999,"scope":"s"})";
constexpr const char* kPageToken = R"({"page_id":"P1","access_token":"p"})";

// The application's directories for a command: only the data directory is asked for.
class DataDirContext final : public platform::AppContext {
  public:
    explicit DataDirContext(std::filesystem::path dir) : dir_(std::move(dir)) {}
    platform::PathResult app_data_dir() const override { return dir_; }
    platform::PathResult app_config_dir() const override { return std::unexpected("none"); }
    platform::PathResult resource_dir() const override { return std::unexpected("none"); }
    std::expected<void, std::string> emit(std::string_view,
                                          const nlohmann::ordered_json&) override {
        // Events are dropped and reported as delivered, so a command cannot fail here because of
        // its events.
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    void focus_main_window() override {}

  private:
    std::filesystem::path dir_;
};

// Starts each test as a connected account: a user token, a Page token and a Page profile that
// Graph answers correctly. A test then breaks only the one piece it is about.
class MessengerCommandsTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        backend_->put(kUserService, "oauth_tokens", kUserToken);
        backend_->put(kPageService, "page_token", kPageToken);
        // The same Page token is stored twice, as the primary one and under its Page id. A
        // deletion of either copy has to show up in tokens_kept.
        backend_->put(kPageService, "page_token:P1", kPageToken);
        // The id equals the stored page_id, so the Page check passes unless a test replaces this
        // answer.
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"One"})"});
    }
    // Reads the backend directly instead of going through the store code under test. The
    // comparison is by exact text, so a token that was rewritten counts as lost just like a
    // deleted one.
    bool tokens_kept() const {
        return backend_->get(kUserService, "oauth_tokens") == kUserToken &&
               backend_->get(kPageService, "page_token") == kPageToken &&
               backend_->get(kPageService, "page_token:P1") == kPageToken;
    }

    // The base class, with its scratch directory, is constructed before this member, so dir() is
    // already usable in the initializer.
    DataDirContext app_{dir()};
};

// Names the Graph request that gets the faulty answer, not the command: PageCheck and Messages run
// the same command and break it at different requests.
enum class Road { Capability, PageCheck, Conversations, Messages, Reply };

struct Case {
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)

    // GoogleTest prints the parameter of a failing case through this, which gives its name instead
    // of a dump of bytes.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class MessengerReconnectTest : public MessengerCommandsTest,
                               public ::testing::WithParamInterface<Case> {};

// Breaks one Graph request, runs the command that makes it, and expects a failure that leaves the
// three stored tokens as they were. The first switch picks the request to break, the second the
// command to run.
TEST_P(MessengerReconnectTest, NoMessengerFailureDeletesAStoredToken) {
    const Case& c = GetParam();
    // A TLS case has no answer of its own; the default one only fills the route, since the client
    // gives up before it reads a response.
    const CannedResponse answer = c.answer.value_or(CannedResponse{});
    const char* path = nullptr;
    switch (c.road) {
        case Road::Capability:
            path = "/v21.0/me/permissions";
            break;
        case Road::PageCheck:
            // This replaces the good profile from SetUp, so the command already fails at the check
            // of the Page, before the messages matter.
            path = "/v21.0/P1";
            break;
        case Road::Conversations:
            path = "/v21.0/P1/conversations";
            break;
        case Road::Messages:
            path = "/v21.0/c1/messages";
            break;
        case Road::Reply:
            path = "/v21.0/me/messages";
            break;
    }
    // The reply is the only road that posts. A route under the wrong method would leave the
    // intended answer unused, and the command could then fail for another reason.
    server_.on(c.road == Road::Reply ? "POST" : "GET", path, answer);
    // A short time limit, so that the time-out case waits 300 ms rather than half a minute.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    http.default_timeout(300ms);

    bool failed = false;
    switch (c.road) {
        case Road::Capability:
            failed = !facebook_messenger_capability(http);
            break;
        case Road::PageCheck:
        case Road::Messages:
            // On the Messages road the Page check still gets its good profile, so the failure
            // comes from the history request for c1.
            failed = !facebook_messenger_conversation_messages("c1", http);
            break;
        case Road::Conversations:
            failed = !facebook_messenger_sync_conversations(app_, http);
            break;
        case Road::Reply:
            failed = !facebook_messenger_send_reply("42", "hi", http);
            break;
    }
    // Without this check a command that succeeded despite the fault would pass, and the kept
    // tokens would prove nothing.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(tokens_kept());
}

// The body is valid JSON, so it is the 2 s delay against the 300 ms limit that makes this case
// fail.
const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
// Leading spaces are legal in JSON, so the whole body would parse; what goes wrong is that it is
// cut short in transit.
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
// This one arrives complete, but the JSON stops in the middle of an object, so the reader fails
// and not the transport.
const CannedResponse kBrokenBody{.body = R"({"data":[{"id":)"};

// Crosses 5 roads with 9 faults into 45 cases. Each name joins the two parts, for example "Reply"
// and "429" into "Reply429".
std::vector<Case> every_fault() {
    const std::vector<std::pair<std::string, std::optional<CannedResponse>>> faults = {
        {"TimeOut", kTimeOut},
        {"500", CannedResponse{.status = 500}},
        {"503", CannedResponse{.status = 503}},
        {"429", CannedResponse{.status = 429}},
        {"CutBody", kCutBody},
        {"BrokenBody", kBrokenBody},
        {"Tls", std::nullopt},
        {"401", CannedResponse{.status = 401}},
        {"403", CannedResponse{.status = 403}},
    };
    const std::vector<std::pair<std::string, Road>> roads = {{"Capability", Road::Capability},
                                                             {"PageCheck", Road::PageCheck},
                                                             {"Conversations", Road::Conversations},
                                                             {"Messages", Road::Messages},
                                                             {"Reply", Road::Reply}};
    std::vector<Case> cases;
    for (const auto& [road_name, road] : roads) {
        for (const auto& [fault, answer] : faults)
            cases.push_back({road_name + fault, road, answer});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, MessengerReconnectTest, ::testing::ValuesIn(every_fault()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest needs unique parameter names made of letters, digits and
                             // underscores, so new road and fault names must keep to that.
                             return info.param.name;
                         });

TEST_F(MessengerCommandsTest, AFailedSaveKeepsTheEarlierSnapshot) {
    server_.on("GET", "/v21.0/P1/conversations", {.body = R"({"data":[{"id":"c1"}]})"});
    const auto first = facebook_messenger_sync_conversations(app_, server_.client_factory());
    ASSERT_TRUE(first) << first.error().message;

    // The save's temporary file cannot be made: a directory with content holds its name.
    const auto temporary =
        dir() / (".facebook_messenger_cache.json." + std::to_string(::getpid()) + ".tmp");
    // The inner directory keeps the blocking one from being empty, so a plain remove of the name
    // cannot clear it away.
    std::filesystem::create_directories(temporary / "inside");
    // The second answer has another id, c2, so a snapshot that was overwritten would differ from
    // the first.
    server_.on("GET", "/v21.0/P1/conversations", {.body = R"({"data":[{"id":"c2"}]})"});
    const auto failed = facebook_messenger_sync_conversations(app_, server_.client_factory());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FacebookErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("failed to write cache file: "))
        << failed.error().message;
    const auto cached = facebook_messenger_cached_conversations(app_);
    ASSERT_TRUE(cached);
    // The load gives an optional inside a result. Comparing it with the first sync's whole answer
    // shows that the old file is still present and readable.
    EXPECT_EQ(*cached, std::optional(*first));
    std::filesystem::remove_all(temporary);
}

TEST_F(MessengerCommandsTest, ASyncThatOutlivesADisconnectWritesNoCache) {
    // Disconnecting inside the handler fixes the order without sleeps: the sync has already sent
    // its request with the token and cannot get its answer before the disconnect is done.
    server_.on("GET", "/v21.0/P1/conversations", [&](const testing::RecordedRequest&) {
        // The user disconnects while Facebook is still answering.
        EXPECT_TRUE(flow::disconnect(dir()));
        // The answer itself is good, so the NotConnected error below can only come from the sync
        // noticing the disconnect.
        return CannedResponse{.body = R"({"data":[{"id":"c1"}]})"};
    });
    const auto synced = facebook_messenger_sync_conversations(app_, server_.client_factory());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().kind, FacebookErrorKind::NotConnected);
    EXPECT_FALSE(std::filesystem::exists(dir() / messenger_cache::kCacheFile));
    const auto cached = facebook_messenger_cached_conversations(app_);
    ASSERT_TRUE(cached);
    // A missing cache is not an error: the load succeeds and holds no snapshot.
    EXPECT_FALSE(*cached);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::commands
