// The Facebook profile sign-in with an in-memory secret store, a loopback graph.facebook.com and
// the test as the browser: the dialog address, the PKCE pair, the two exchanges, what is stored,
// the callback's refusals, the time-out on the injected clock, the start-up failures, and the
// sign-in slot held by the command.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_context.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/commands.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/oauth.hpp"
#include "connectors/framework/loopback.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/pkce.hpp"
#include "connectors/framework/state.hpp"
#include "fixture.hpp"
#include "support/url.hpp"
#include "testing/free_port.hpp"
#include "testing/log_capture.hpp"
#include "testing/one_time_browser.hpp"

namespace brindlecove::connectors::facebook_personal::flow {
namespace {

using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using testing::kExchange;
using testing::kNow;
using types::FacebookPersonalError;
using types::FacebookPersonalErrorKind;
namespace loopback = connectors::framework::loopback;

constexpr const char* kScope = "public_profile,user_posts,user_photos,user_videos";

// The value of `key` in the query of `url`; empty when it has none.
std::string query_value(const std::string& url, const std::string& key) {
    auto parsed = support::url::parse(url);
    if (!parsed)
        return {};
    std::string value;
    for (const auto& [k, v] : support::url::form_decode(parsed->query.value_or("")))
        if (k == key)
            value = v;
    return value;
}

// A TCP connection to 127.0.0.1:`port` that sends nothing.
int idle_connection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

class FacebookPersonalSignInTest : public testing::FacebookPersonalTest {
  protected:
    void SetUp() override {
        FacebookPersonalTest::SetUp();
        const std::string uri = "http://localhost:" + std::to_string(port_) + "/callback";
        ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", uri.c_str(), 1);
        app::HeadlessContext::Options options;
        options.data_dir = dir_.path();
        // Called on the thread that signs in, which is not always the test's.
        options.on_open_url = brindlecove::testing::as_person([this](const std::string& url) {
            // The last sign-in's browser is done with its page before the next one starts.
            join_visits();
            std::lock_guard lock(browser_mutex_);
            opened_.push_back(url);
            if (browser_)
                visits_.emplace_back(browser_, url);
        });
        app_ = std::make_shared<app::HeadlessContext>(std::move(options));
        services_.reset();
        services_.emplace(
            runtime::Services{.secrets = secrets_, .data_dir = dir_.path(), .app = app_});
    }
    void TearDown() override {
        join_visits();
        FacebookPersonalTest::TearDown();
    }

    // Waits until the browser is done with every page it was sent to.
    void join_visits() {
        std::vector<std::thread> visits;
        {
            std::lock_guard lock(browser_mutex_);
            visits.swap(visits_);
        }
        for (auto& visit : visits)
            visit.join();
    }
    // The page the browser got at its last visit, once it is done with it: its thread writes
    // it, and the join hands it over.
    support::http::Response browser_page() {
        join_visits();
        return page_;
    }
    // The addresses the sign-ins opened so far.
    std::vector<std::string> opened() {
        std::lock_guard lock(browser_mutex_);
        return opened_;
    }

    // The browser's request of `target` on the callback server.
    support::http::Response visit(const std::string& target) {
        auto client = support::http::ClientFactory::production().client();
        support::http::Request get;
        get.url = "http://127.0.0.1:" + std::to_string(port_) + target;
        auto answer = client->send(get);
        EXPECT_TRUE(answer) << target;
        return answer ? *answer : support::http::Response{};
    }
    // The browser comes back to /callback with `query`, "STATE" in it standing for the dialog's
    // state; the page it got is kept.
    void come_back(std::string query) {
        browser_ = [this, query](const std::string& url) {
            std::string target = "/callback?" + query;
            if (const auto at = target.find("STATE"); at != std::string::npos)
                target.replace(at, 5, query_value(url, "state"));
            page_ = visit(target);
        };
    }
    // Both exchanges answered: the code one with "short-1", the long-lived one with `long_lived`.
    void serve_exchanges(CannedResponse long_lived = {.body = R"({"access_token":"long-1",)"
                                                              R"("expires_in":5184000})"}) {
        server_.on("GET", kExchange, [long_lived](const RecordedRequest& r) {
            if (r.query().starts_with("grant_type=fb_exchange_token"))
                return long_lived;
            return CannedResponse{.body = R"({"access_token":"short-1","expires_in":3600})"};
        });
    }
    bool port_is_free() const {
        auto settings = config::load_config();
        return settings &&
               loopback::bind_loopback(oauth::redirect_settings(*settings), oauth::kLoopbackWords)
                   .has_value();
    }

    // Reserved for the test: nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    const std::uint16_t port_ = reserved_.port();
    std::shared_ptr<app::HeadlessContext> app_;
    std::function<void(const std::string&)> browser_;
    std::mutex browser_mutex_;
    std::vector<std::string> opened_;
    std::vector<std::thread> visits_;
    // Written by the browser's thread; read through browser_page().
    support::http::Response page_;
};

TEST_F(FacebookPersonalSignInTest, SignsInThroughTheBrowserAndAnswersTheFirstSync) {
    serve_exchanges();
    serve_user();
    // An idle connection and a favicon request come first; neither holds up the callback.
    browser_ = [this](const std::string& url) {
        const int idle = idle_connection(port_);
        const auto favicon = visit("/favicon.ico");
        EXPECT_EQ(favicon.status, 404);
        EXPECT_EQ(favicon.body, "");
        page_ = visit("/callback?code=code-1&state=" + query_value(url, "state"));
        ::close(idle);
    };
    auto profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(profile->user_id, "U1");
    EXPECT_EQ(cache::load(dir_.path()).value().profile, *profile);

    // The dialog: the seven pairs in order, state 32 and challenge 43 URL-safe characters.
    const std::vector<std::string> urls = opened();
    ASSERT_EQ(urls.size(), 1u);
    const std::string& url = urls[0];
    const std::string state = query_value(url, "state");
    const std::string challenge = query_value(url, "code_challenge");
    EXPECT_EQ(url,
              "https://www.facebook.com/v21.0/dialog/oauth?client_id=app-1&redirect_uri="
              "http%3A%2F%2Flocalhost%3A" +
                  std::to_string(port_) +
                  "%2Fcallback&response_type=code&scope=public_profile%2Cuser_posts%2C"
                  "user_photos%2Cuser_videos&state=" +
                  state + "&code_challenge=" + challenge + "&code_challenge_method=S256");
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(challenge.size(), 43u);

    const support::http::Response page = browser_page();
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, loopback::kCompletedPage);

    // The code exchange with the verifier and no secret, then the long-lived one.
    const auto exchanges = server_.requests_to(kExchange);
    ASSERT_EQ(exchanges.size(), 2u);
    const std::string first = "https://x/?" + exchanges[0].query();
    const std::string verifier = query_value(first, "code_verifier");
    EXPECT_EQ(exchanges[0].query(), "client_id=app-1&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                                        std::to_string(port_) +
                                        "%2Fcallback&code=code-1&code_verifier=" + verifier);
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(connectors::framework::pkce::challenge_of(verifier), challenge);
    EXPECT_EQ(exchanges[1].query(),
              "grant_type=fb_exchange_token&client_id=app-1&client_secret=app-secret-1&"
              "fb_exchange_token=short-1");
    EXPECT_EQ(server_.requests_to(testing::kMe).at(0).header("Authorization"), "Bearer long-1");

    // The long-lived set with the requested scope.
    EXPECT_EQ(stored_tokens(), (nlohmann::json{{"access_token", "long-1"},
                                               {"expires_at", kNow + 5184000 - 60},
                                               {"scope", kScope}}));
    EXPECT_TRUE(port_is_free());
}

TEST_F(FacebookPersonalSignInTest, ACallbackWithoutTheStateOrACodeEndsTheSignInUnexchanged) {
    const FacebookPersonalError unexpected{FacebookPersonalErrorKind::Other,
                                           std::string(loopback::kUnexpectedState)};
    const struct {
        const char* query;
        FacebookPersonalError error;
    } cases[] = {
        {"error=access_denied&state=STATE",
         {FacebookPersonalErrorKind::Cancelled,
          "Facebook sign-in was not completed (access_denied)."}},
        // Only a request that knows the state may cancel the sign-in.
        {"error=access_denied&state=guessed", unexpected},
        {"error=access_denied", unexpected},
        {"state=STATE", unexpected},
        {"code=code-1&state=guessed", unexpected},
        // A repeated key: its last value counts.
        {"code=code-1&state=STATE&state=guessed", unexpected},
    };
    serve_exchanges();
    for (const auto& c : cases) {
        come_back(c.query);
        auto profile = login_with_browser(dir_.path(), http_, clock_);
        ASSERT_FALSE(profile) << c.query;
        EXPECT_EQ(profile.error(), c.error) << c.query;
        EXPECT_EQ(browser_page().body, loopback::kNotCompletedPage) << c.query;
        EXPECT_TRUE(port_is_free()) << c.query;
    }
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_FALSE(stored_tokens());
}

TEST_F(FacebookPersonalSignInTest, NoCallbackWithinTheWaitIsCancelledWithAWarning) {
    auto& log = brindlecove::testing::LogCapture::get();
    (void)log.take();
    // The browser never comes back; the injected clock passes the deadline instead.
    browser_ = [this](const std::string&) {
        std::this_thread::sleep_for(300ms);
        clock_.advance(181s);
    };
    auto profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), (FacebookPersonalError{FacebookPersonalErrorKind::Cancelled,
                                                      std::string(loopback::kTimedOut)}));
    const std::string logged = log.take();
    EXPECT_NE(logged.find("timed out waiting for the browser to redirect back"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("facebook_personal"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(query_value(opened().at(0), "state")), std::string::npos);
    EXPECT_TRUE(port_is_free());
}

TEST_F(FacebookPersonalSignInTest, AFailureBeforeTheDialogOpensNoBrowser) {
    {
        // The port already held.
        auto settings = config::load_config();
        ASSERT_TRUE(settings);
        auto held =
            loopback::bind_loopback(oauth::redirect_settings(*settings), oauth::kLoopbackWords);
        ASSERT_TRUE(held);
        // A keyring locked with nothing in it yet is answered first: nothing tries the port.
        secrets_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess,
                                                     "the default keyring collection is locked"});
        auto locked = login_with_browser(dir_.path(), http_, clock_);
        secrets_->fail_store(std::nullopt);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().message,
                  "secure storage write failed: the default keyring collection is locked");
        auto profile = login_with_browser(dir_.path(), http_, clock_);
        ASSERT_FALSE(profile);
        EXPECT_EQ(profile.error().kind, FacebookPersonalErrorKind::Other);
        EXPECT_EQ(profile.error().message,
                  "failed to bind the local OAuth callback port " + std::to_string(port_) +
                      " (it may already be in use by another process; set "
                      "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT to a different port and register the "
                      "matching https://localhost:<port>/callback URI in your Facebook Personal "
                      "App's Facebook Login settings): Address already in use");
    }

    // An https callback whose certificate file holds no certificate.
    const auto cert = dir_.path() / "cert.pem";
    const auto key = dir_.path() / "key.pem";
    std::ofstream(cert) << "not a certificate\n";
    std::ofstream(key) << "not a key\n";
    ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI",
             ("https://localhost:" + std::to_string(port_) + "/callback").c_str(), 1);
    ::setenv("FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", cert.c_str(), 1);
    ::setenv("FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH", key.c_str(), 1);
    auto profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, FacebookPersonalErrorKind::Other);
    EXPECT_TRUE(
        profile.error().message.starts_with("failed to start local OAuth callback server: "))
        << profile.error().message;

    // Settings missing.
    ::unsetenv("FACEBOOK_PERSONAL_APP_ID");
    profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, FacebookPersonalErrorKind::ConfigMissing);

    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(FacebookPersonalSignInTest, AFailedExchangeStoresNothingAndAFailedSyncKeepsTheSet) {
    serve_exchanges({.status = 500});
    come_back("code=code-1&state=STATE");
    auto profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, FacebookPersonalErrorKind::Network);
    EXPECT_EQ(profile.error().message.find("short-1"), std::string::npos);
    EXPECT_EQ(browser_page().body, loopback::kCompletedPage);  // shown before the exchanges
    EXPECT_FALSE(stored_tokens());

    // The exchanges succeed, the first sync is refused: the new set stays for the next sync.
    serve_exchanges();
    server_.on("GET", testing::kMe, {.status = 500});
    come_back("code=code-2&state=STATE");
    profile = login_with_browser(dir_.path(), http_, clock_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, FacebookPersonalErrorKind::Network);
    ASSERT_TRUE(stored_tokens());
    EXPECT_EQ((*stored_tokens())["access_token"], "long-1");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "facebook_personal_cache.json"));
}

// Another user signs in while a sync of the first still reads its profile: the late sync answers
// the profile it read, but the set and the cache stay the new sign-in's.
TEST_F(FacebookPersonalSignInTest, ASyncOvertakenByAnotherUsersSignInKeepsTheNewSignIn) {
    serve_exchanges();
    serve_user("U2");
    store_tokens(kNow + 30 * 86400, "first-user-token");
    // The sign-in runs on the fake's thread and hands its answer over.
    std::promise<Result<types::FacebookPersonalProfile>> signing_in;
    server_.on("GET", testing::kMe, [&](const RecordedRequest& r) {
        if (r.header("Authorization").value_or("").find("first-user-token") == std::string::npos)
            return CannedResponse{.body = R"({"id":"U2","name":"Bea"})"};
        come_back("code=code-1&state=STATE");
        signing_in.set_value(login_with_browser(dir_.path(), http_, clock_));
        return CannedResponse{.body = R"({"id":"U1","name":"Ann"})"};
    });

    auto answered = signing_in.get_future();
    auto late = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    // The fake answered the read only after the sign-in ended.
    ASSERT_EQ(answered.wait_for(0s), std::future_status::ready);
    const auto signed_in = answered.get();
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    EXPECT_EQ(signed_in->user_id, "U2");
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_EQ(late->user_id, "U1");
    EXPECT_EQ(late->name, "Ann");
    ASSERT_TRUE(stored_tokens());
    EXPECT_EQ((*stored_tokens())["access_token"], "long-1");
    EXPECT_EQ(cache::load(dir_.path()).value().profile, *signed_in);
}

// The cache of the person signed in before goes as the new set is stored; the first sync takes
// it up again (an older post, a kept conversation) only when it reads the same person.
TEST_F(FacebookPersonalSignInTest, OnlyASignInOfTheSamePersonKeepsTheirCache) {
    serve_exchanges();
    for (const char* person : {"U1", "U2"}) {
        SCOPED_TRACE(person);
        types::FacebookPersonalCache before;
        before.profile = types::FacebookPersonalProfile{.user_id = "U1", .name = "Ann"};
        before.profile->posts.push_back({.id = "older-post", .created_time_unix = 5});
        before.post_comments["older-post"] = {.post_id = "older-post", .cached_at_unix = 7};
        ASSERT_TRUE(cache::save(dir_.path(), before));
        serve_user(person);
        come_back("code=code-1&state=STATE");

        auto profile = login_with_browser(dir_.path(), http_, clock_);
        ASSERT_TRUE(profile) << profile.error().message;
        const auto after = cache::load(dir_.path()).value();
        const bool same = std::string(person) == "U1";
        EXPECT_EQ(profile->posts.size(), same ? 1u : 0u);
        EXPECT_EQ(after.post_comments.contains("older-post"), same);
    }
}

// A sign-in deletes nothing: whatever its code exchange answers (Facebook's refusal included),
// the set of an earlier sign-in stays as it was.
TEST_F(FacebookPersonalSignInTest, AFailedSignInLeavesAnEarlierSetAsItWas) {
    const struct {
        const char* name;
        std::optional<CannedResponse> answer;  // none: the client does not trust the server
    } cases[] = {
        {"time-out", CannedResponse{.body = "{}", .delay = 2s}},
        {"500", CannedResponse{.status = 500}},
        {"503", CannedResponse{.status = 503}},
        {"429", CannedResponse{.status = 429}},
        {"cut body", CannedResponse{.body = std::string(4096, ' ') + "{}", .cut_body = true}},
        {"broken body", CannedResponse{.body = R"({"access_token":)"}},
        {"TLS", std::nullopt},
        {"401", CannedResponse{.status = 401}},
        {"code 190",
         CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"}},
    };
    store_tokens(kNow + 30 * 86400, "earlier");
    const auto earlier = stored_tokens();
    for (const auto& c : cases) {
        server_.on("GET", kExchange, c.answer.value_or(CannedResponse{}));
        auto http = c.answer ? server_.client_factory()
                             : support::http::ClientFactory::production().route_all_to(
                                   "127.0.0.1", server_.port());
        http.default_timeout(300ms);
        come_back("code=code-1&state=STATE");
        EXPECT_FALSE(login_with_browser(dir_.path(), http, clock_)) << c.name;
        EXPECT_EQ(stored_tokens(), earlier) << c.name;
    }
}

TEST_F(FacebookPersonalSignInTest, TheCommandHoldsTheSignInSlotUntilTheFlowEnds) {
    serve_exchanges();
    serve_user();
    const connectors::framework::OAuthCoordinatorState oauth{
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>()};
    std::promise<void> waiting;
    std::promise<void> answer;
    auto answered = answer.get_future();
    browser_ = [&, this](const std::string& url) {
        waiting.set_value();
        answered.wait();
        page_ = visit("/callback?code=code-1&state=" + query_value(url, "state"));
    };
    auto login = std::async(std::launch::async,
                            [&] { return commands::facebook_personal_login(*app_, oauth, http_); });
    waiting.get_future().wait();
    // While it waits for the browser, every other sign-in is refused, this one's too.
    auto other = oauth.coordinator->try_begin("instagram");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message,
              "a facebook_personal authorization flow is already in progress; finish or cancel it "
              "before starting another");
    auto again = commands::facebook_personal_login(*app_, oauth, http_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), types::other(other.error().message));
    answer.set_value();
    ASSERT_TRUE(login.get());
    EXPECT_TRUE(oauth.coordinator->try_begin("instagram"));

    // A failing sign-in releases it too.
    come_back("error=access_denied&state=STATE");
    EXPECT_FALSE(commands::facebook_personal_login(*app_, oauth, http_));
    EXPECT_FALSE(oauth.coordinator->active_key());
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::flow
