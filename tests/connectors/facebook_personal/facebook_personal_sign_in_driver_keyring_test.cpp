// The Facebook profile sign-in end to end through the headless driver: the real keyring of the
// private generation, one loopback TLS server standing in for graph.facebook.com, and the test as
// the user's browser, which reads the printed dialog address and comes back to the driver's
// local callback server over https, trusting the installation's own localhost certificate.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "support/url.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using DriverRun = driver::Conversation;
using nlohmann::json;
using nlohmann::ordered_json;

const brindlecove::platform::SecretEntry kTokens = driver::token_entry("facebook_personal");
// Both exchanges go to this one path: the code for the short-lived token, then that token for the
// long-lived one.
constexpr const char* kExchange = "/v21.0/oauth/access_token";
// The scope that is asked for. It is also what the keyring keeps at the end, although the fake
// server grants user_posts alone.
constexpr const char* kScope = "public_profile,user_posts,user_photos,user_videos";
// Looked for inside the dumped error; it has no character that JSON escapes, so a plain substring
// search finds it.
constexpr const char* kHeld =
    "a facebook_personal authorization flow is already in progress; finish or cancel it before "
    "starting another";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kAppSecret = "fbp-app-secret-5d2";
constexpr const char* kCode = "AQD-fb-auth-code-81c";
// Good for one step only: it is traded for kLongToken, which the Graph requests and the keyring
// are then expected to carry.
constexpr const char* kShortToken = "EAAP-short-lived-e04";
constexpr const char* kLongToken = "EAAP-long-lived-9a6";

// Gives the decoded value of a query parameter. An address that does not parse and a key that is
// absent both give an empty string, and of a repeated key the last value counts.
std::string query_value(const std::string& url, const std::string& key) {
    auto parsed = brindlecove::support::url::parse(url);
    std::string value;
    if (parsed)
        for (const auto& [k, v] :
             brindlecove::support::url::form_decode(parsed->query.value_or("")))
            if (k == key)
                value = v;
    return value;
}

bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The sign-in stays open while other things happen, so the tests here hold one running driver from
// start() and talk to it, with browse() playing the user's part from outside. Answers pass through
// seen(), and values that first exist during the run, such as the state, are added to secrets_ for
// the scan.
class FacebookPersonalSignInDriver : public driver::KeyringDriverTest {
  protected:
    FacebookPersonalSignInDriver()
        : KeyringDriverTest("brindlecove-facebook-personal-sign-in-e2e", {kTokens}) {}

    void TearDown() override {
        KeyringDriverTest::TearDown();
        // The threads use the fixture and must be joined before it is destroyed; destroying a
        // joinable std::thread ends the program.
        for (auto& visit : visits_)
            visit.join();
        secrets_.insert(secrets_.end(), {kAppSecret, kCode, kShortToken, kLongToken});
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(), .secrets = secrets_, .texts = seen_});
    }

    // Sets the port but no callback address, so the address is the default https one on port_.
    // Trace logging gives the leak scan the fullest log to look through.
    std::unique_ptr<DriverRun> start() {
        return std::make_unique<DriverRun>(
            flags(),
            driver::environment({"FACEBOOK_PERSONAL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
                                {{"FACEBOOK_PERSONAL_APP_ID", "fbp-app-1"},
                                 {"FACEBOOK_PERSONAL_APP_SECRET", kAppSecret},
                                 {"FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", std::to_string(port_)},
                                 {"BRINDLECOVE_LOG", "trace"}}));
    }
    // Records an answer for the leak scan and hands it on unchanged, so it can wrap a call in
    // place.
    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    // The user's browser on the local callback server, trusting the installation's certificate.
    brindlecove::support::http::Response browse(const std::string& target) {
        // The certificate is named anew for each visit, by its place in the data directory. Visit
        // once a dialog has been opened, as there is a callback server to reach from then on.
        auto client = brindlecove::support::http::ClientFactory::production()
                          .trust_ca_file(data() / "tls" / "localhost.pem")
                          .client();
        brindlecove::support::http::Request get;
        get.url = "https://localhost:" + std::to_string(port_) + target;
        auto answer = client->send(get);
        // A failed visit fails the test but still returns, with an empty response, so a visit made
        // from a thread has nothing invalid to read.
        EXPECT_TRUE(answer) << target << ": " << (answer ? "" : answer.error().message);
        return answer ? *answer : brindlecove::support::http::Response{};
    }

    void serve_graph() {
        // Tells the two exchanges apart by how the query begins: the renewal form starts with its
        // grant_type, the code exchange with client_id. The short-lived answer has no expires_in.
        server_.on("GET", kExchange, [](const RecordedRequest& r) {
            if (r.query().starts_with("grant_type=fb_exchange_token"))
                return CannedResponse{
                    .body = json{{"access_token", kLongToken}, {"expires_in", 5184000}}.dump()};
            return CannedResponse{.body = json{{"access_token", kShortToken}}.dump()};
        });
        server_.on("GET", "/v21.0/me", {.body = R"({"id":"U1","name":"Ann"})"});
        // Grants one of the requested permissions, so the login result must say false for photos
        // and videos. No photo or video list is served.
        server_.on("GET", "/v21.0/me/permissions",
                   {.body = R"({"data":[{"permission":"user_posts","status":"granted"}]})"});
        server_.on("GET", "/v21.0/me/posts", {.body = R"({"data":[]})"});
    }

    // Reserved for the test: nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    // Must stay below reserved_: members are initialised in the order of their declaration, and
    // this one reads the reservation.
    const std::uint16_t port_ = reserved_.port();
    std::vector<std::string> seen_;
    std::vector<std::string> secrets_;
    // Browser visits that run beside a waiting call; TearDown() joins them.
    std::vector<std::thread> visits_;
};

TEST_F(FacebookPersonalSignInDriver, SignsInThroughTheBrowserWhileOtherSignInsAreRefused) {
    serve_graph();
    auto run = start();
    // Taken before the sign-in starts, so it is a lower bound for the expiry computed during it.
    const std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    // Sends without waiting, since the answer comes only after the browser has been back. It is
    // collected further down with answer(0).
    run->send(0, "facebook_personal_login");
    // Until the dialog is printed, other calls pump the driver's lines.
    for (int id = 100; run->opened.empty() && id < 400; ++id) {
        // Reading the answer to a harmless command also takes in the dialog line, which fills
        // run->opened. Ids 100 to 399 keep clear of the 0 to 4 used for the real commands, and the
        // pauses alone allow 300 times 20 ms, or 6 seconds.
        seen(run->call(id, "facebook_personal_cached_snapshot"));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(run->opened.size(), 1u);
    const std::string url = run->opened[0];
    const std::string state = query_value(url, "state");
    const std::string redirect_uri = query_value(url, "redirect_uri");
    secrets_.push_back(state);
    EXPECT_EQ(redirect_uri, "https://localhost:" + std::to_string(port_) + "/callback");
    // The state and the challenge are new in each run, so they are read back out of the address;
    // the comparison fixes everything around them, encoding and order included.
    EXPECT_EQ(url,
              "https://www.facebook.com/v21.0/dialog/oauth?client_id=fbp-app-1&redirect_uri="
              "https%3A%2F%2Flocalhost%3A" +
                  std::to_string(port_) +
                  "%2Fcallback&response_type=code&scope=public_profile%2Cuser_posts%2C"
                  "user_photos%2Cuser_videos&state=" +
                  state + "&code_challenge=" + query_value(url, "code_challenge") +
                  "&code_challenge_method=S256");

    // While the sign-in waits, every other sign-in is refused naming it.
    const auto instagram = seen(run->call(1, "instagram_login"));
    EXPECT_NE(instagram["error"].dump().find(kHeld), std::string::npos) << instagram;
    // The general connect command meets the same refusal as instagram_login, so the slot is shared
    // across connectors and commands.
    const auto connect = seen(run->call(2, "connector_connect", {{"connectorId", "instagram"}}));
    EXPECT_NE(connect["error"].dump().find(kHeld), std::string::npos) << connect;

    // The browser asks for a favicon first, then comes back with the code.
    const auto favicon = browse("/favicon.ico");
    // A request for another path gets an empty 404 and does not use up the sign-in: the callback
    // right after it still succeeds.
    EXPECT_EQ(favicon.status, 404);
    EXPECT_EQ(favicon.body, "");
    const auto page = browse("/callback?code=" + std::string(kCode) + "&state=" + state);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body,
              "<html><body><h3>Brindlecove</h3><p>Authorization complete. You can close this "
              "window and return to the app.</p></body></html>");

    const auto login = seen(run->answer(0));
    ASSERT_EQ(login["ok"], true) << login;
    EXPECT_EQ(login["value"]["userId"], "U1");
    EXPECT_EQ(login["value"]["grantedScopes"].dump(),
              R"({"userPosts":true,"userPhotos":false,"userVideos":false})");
    // The login leaves the same snapshot in the cache that it returned.
    EXPECT_EQ(seen(run->call(3, "facebook_personal_cached_snapshot"))["value"].dump(),
              login["value"].dump());

    // The two exchanges, in order; the verifier's S256 is the printed challenge.
    const auto exchanges = server_.requests_to(kExchange);
    ASSERT_EQ(exchanges.size(), 2u);
    // The recorded query is put behind a made-up address because query_value() takes a full one.
    const std::string verifier = query_value("https://x/?" + exchanges[0].query(), "code_verifier");
    secrets_.push_back(verifier);
    // 43 characters is the shortest verifier that PKCE allows, and the length of 32 bytes in
    // unpadded base64url.
    EXPECT_EQ(verifier.size(), 43u);
    // The code exchange carries the verifier and no client secret; the secret appears in the
    // second exchange below.
    EXPECT_EQ(exchanges[0].query(), "client_id=fbp-app-1&redirect_uri=https%3A%2F%2Flocalhost%3A" +
                                        std::to_string(port_) + "%2Fcallback&code=" + kCode +
                                        "&code_verifier=" + verifier);
    EXPECT_EQ(exchanges[1].query(), std::string("grant_type=fb_exchange_token&client_id=fbp-app-1&"
                                                "client_secret=") +
                                        kAppSecret + "&fb_exchange_token=" + kShortToken);
    EXPECT_EQ(server_.requests_to("/v21.0/me").at(0).header("Authorization"),
              std::string("Bearer ") + kLongToken);

    // The keyring holds the long-lived set with the requested scope.
    auto item = keyring_.lookup(kTokens);
    // Two things are checked: that the lookup worked and that it found an entry. Both must hold
    // before the double dereference.
    ASSERT_TRUE(item && *item);
    const auto stored = json::parse(**item);
    EXPECT_EQ(stored["access_token"], kLongToken);
    EXPECT_EQ(stored["scope"], kScope);
    // 5,184,000 seconds are 60 days from the start, with 60 seconds of allowance below that.
    EXPECT_GE(stored["expires_at"].get<std::int64_t>(), before + 5184000 - 60);
    EXPECT_TRUE(port_is_free(port_));

    // The slot is free again: a second sign-in opens its own dialog and is cancelled.
    run->browser = [this](const std::string& next) {
        // The second sign-in has a state of its own, so it is taken from its own dialog address.
        const std::string target =
            "/callback?error=access_denied&state=" + query_value(next, "state");
        visits_.emplace_back([this, target] { (void)browse(target); });
    };
    const auto cancelled = seen(run->call(4, "facebook_personal_login"));
    EXPECT_EQ(
        cancelled["error"].dump(),
        R"({"kind":"Cancelled","message":"Facebook sign-in was not completed (access_denied)."})");
    EXPECT_EQ(run->opened.size(), 2u);
    // Still the two from the first sign-in: a refused dialog leads to no exchange.
    EXPECT_EQ(server_.requests_to(kExchange).size(), 2u);
    EXPECT_TRUE(port_is_free(port_));
}

// The port held by another process on either loopback address: `localhost` in the callback
// address may resolve to ::1 as well as to 127.0.0.1, so a listener on either would receive the
// code.
TEST_F(FacebookPersonalSignInDriver, AHeldPortIsReportedBeforeAnyDialogOpens) {
    // A new driver is started for each family, so the second round owes nothing to the first.
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
        // Holds the port while the driver tries to sign in; the socket is closed as soon as the
        // answer is there, which leaves the port to the next round.
        const int holder = brindlecove::testing::listen_on_loopback_port(port_, family == AF_INET6);
        ASSERT_GE(holder, 0);
        auto run = start();
        const auto login = seen(run->call(0, "facebook_personal_login"));
        ::close(holder);
        // The kind is the general "Other", so the advice about choosing another port has to come
        // from the message.
        EXPECT_EQ(login["error"]["kind"], "Other") << login;
        EXPECT_EQ(login["error"]["message"],
                  "failed to bind the local OAuth callback port " + std::to_string(port_) +
                      " (it may already be in use by another process; set "
                      "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT to a different port and register the "
                      "matching https://localhost:<port>/callback URI in your Facebook Personal "
                      "App's Facebook Login settings): Address already in use");
        // No dialog and no Graph request: the port is bound before the user is sent anywhere, so
        // no code can be issued that nobody is there to receive.
        EXPECT_TRUE(run->opened.empty());
        EXPECT_EQ(server_.request_count(), 0u);
    }
}

}  // namespace
