// The X sign-in, sync, renewal and disconnect end to end through the headless driver: the real
// keyring of the private session, one loopback TLS server standing in for api.x.com, and the
// test as the user's browser, which follows the printed address to the driver's local https
// callback server (served with the per-install localhost certificate) on a free loopback port:
// the default one lies in the range the system hands out to outgoing connections, so a test
// running beside others could find it taken.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/pkce.hpp"
#include "support/http.hpp"
#include "support/url.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/other_user.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using namespace std::chrono_literals;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

// Runs X commands in a conversation with the driver and checks their effects from several sides:
// the requests the fake server recorded, the item in the keyring, the cache file and the answers.
// Tests prepare the server's answers and often a stored token set, start the driver, then issue
// calls with their own ids. A sign-in also needs a browser handler, which calls back from a
// separate thread while the login is still waiting. Answers pass through seen(), so that TearDown
// can search them, along with the data directory, for the secrets used.
const brindlecove::platform::SecretEntry kTokens = driver::token_entry("x");
// The authorization address carries these spaces as plus signs, while the stored item keeps them
// as spaces.
constexpr const char* kScope = "tweet.read users.read offline.access";

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kCode = "VGNibzFWSWREZm01bjN1-code";
// Handed out by the fake token endpoint at sign-in. The three token pairs differ, so a check on a
// header or on the stored item shows which one was used.
constexpr const char* kAccessToken = "X-access-token-5f1c";
constexpr const char* kRefreshToken = "X-refresh-token-a93e";
// Placed directly in the keyring by store_item, which lets renewal be tested without a sign-in
// first.
constexpr const char* kStoredToken = "X-stored-access-77d2";
constexpr const char* kStoredRefresh = "X-stored-refresh-0c4b";
// Handed out by the fake token endpoint in answer to a refresh.
constexpr const char* kRenewedToken = "X-renewed-access-e810";
constexpr const char* kRenewedRefresh = "X-renewed-refresh-3b6f";

// The id here is also part of the posts path in serve_account, so the two must change together.
constexpr const char* kProfileBody =
    R"({"data":{"id":"2244994945","name":"The Maker","username":"maker","verified":true,)"
    R"("profile_image_url":"https://pbs.example/p.jpg","created_at":"2013-12-14T04:35:55.000Z",)"
    R"("public_metrics":{"followers_count":10,"following_count":2,"tweet_count":7,"listed_count":1}}})";
// The first post carries fields that the snapshot has no place for, the second lacks the date and
// the metrics. Both must be accepted, and the sync test counts them as two recent posts.
constexpr const char* kPostsBody =
    R"({"data":[{"id":"p1","text":"first","created_at":"2026-01-02T03:04:05.000Z","edit_history_tweet_ids":["p1"],)"
    R"("public_metrics":{"retweet_count":1,"reply_count":2,"like_count":3,"quote_count":4,"bookmark_count":5}},)"
    R"({"id":"p2","text":"second"}],"meta":{"result_count":2}})";

// Gives the decoded value of the first pair with that name. An absent name gives an empty string,
// so the caller cannot tell it from an empty value.
std::string form_value(const std::string& form, const std::string& name) {
    for (const auto& [key, value] : brindlecove::support::url::form_decode(form))
        if (key == name)
            return value;
    return {};
}

using DriverRun = driver::Conversation;

// Keeps what a test gathers until TearDown needs it: the answers, the browser threads and the
// verifier that the driver made up for the sign-in.
class XDriver : public driver::KeyringDriverTest {
  protected:
    XDriver() : KeyringDriverTest("brindlecove-x-e2e", {kTokens}) {}

    void TearDown() override {
        KeyringDriverTest::TearDown();
        // The threads must be joined before the fixture is destroyed, because destroying a
        // std::thread that is still joinable ends the whole test program.
        for (auto& visit : visits_)
            visit.join();
        std::vector<std::string> secrets = {kCode,          kAccessToken,   kRefreshToken,
                                            kStoredToken,   kStoredRefresh, kRenewedToken,
                                            kRenewedRefresh};
        // The verifier is known only after a test has read it from the token request; tests
        // without a sign-in leave it empty and it is not searched for.
        if (!verifier_.empty())
            secrets.push_back(verifier_);
        // An answer that was not passed through seen() is missing from these texts, so new calls
        // should be wrapped in it.
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(), .secrets = secrets, .texts = seen_});
    }

    fs::path cache_file() const { return data() / "x_cache.json"; }

    // The port setting is read here, so a test that wants another port must change port_setting_
    // before calling this. Logging at trace level gives the search for secrets in TearDown more
    // text to cover.
    std::unique_ptr<DriverRun> start() {
        return std::make_unique<DriverRun>(
            flags(), driver::environment({"X", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
                                         {{"X_CLIENT_ID", "client-1"},
                                          {"X_OAUTH_REDIRECT_PORT", port_setting_},
                                          {"BRINDLECOVE_LOG", "trace"}}));
    }
    // Records the answer's text and hands the answer back unchanged, so it can wrap a call in
    // place.
    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    // The refresh token is taken as JSON so that nullptr can store a null, meaning a set that
    // cannot be renewed. A failed assertion here returns from this helper but not from the test
    // that called it.
    void store_item(const std::string& token, const json& refresh, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(kTokens, ordered_json{{"access_token", token},
                                                         {"refresh_token", refresh},
                                                         {"expires_at", expires_at},
                                                         {"scope", kScope}}
                                                .dump()));
    }
    // An empty result means that no item is stored. A lookup that fails also returns empty, but
    // marks the test as failed first, so it cannot pass for a deleted item.
    std::optional<std::string> stored_item() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }
    // The code exchange and the account read of a sign-in.
    void serve_sign_in() {
        // The lifetime of 7200 seconds is what the sign-in test's expected expiry is worked out
        // from.
        server_.on("POST", "/2/oauth2/token",
                   {.body = json{{"token_type", "bearer"},
                                 {"expires_in", 7200},
                                 {"access_token", kAccessToken},
                                 {"refresh_token", kRefreshToken},
                                 {"scope", kScope}}
                                .dump()});
        serve_account();
    }
    void serve_account() {
        // The profile is read first, and its id then forms the path of the posts request.
        server_.on("GET", "/2/users/me", {.body = kProfileBody});
        server_.on("GET", "/2/users/2244994945/tweets", {.body = kPostsBody});
    }
    // The user's browser: answers the consent page by following the redirect to the local
    // https callback with the code and the page's state, trusting the driver's localhost
    // certificate.
    // The callback's port is the one the address names.
    void visit_callback(const std::string& authorize_url) {
        // Skips the seven characters of "&state=", then takes everything up to the next ampersand:
        // "&state=abc&code" gives "abc". The address must contain the parameter, and not as its
        // first one, since the leading ampersand is part of the search.
        const auto from = authorize_url.find("&state=") + 7;
        const std::string state = authorize_url.substr(from, authorize_url.find('&', from) - from);
        // What follows the question mark is decoded as a form, which turns the percent-encoded
        // redirect address back into plain text.
        const std::string redirect =
            form_value(authorize_url.substr(authorize_url.find('?') + 1), "redirect_uri");
        const auto port_at = redirect.rfind(':') + 1;
        const std::string port = redirect.substr(port_at, redirect.find('/', port_at) - port_at);
        // The certificate lies in the data directory of this run, so the client must be told to
        // trust it.
        const fs::path cert = data() / "tls" / "localhost.pem";
        // The request runs on its own thread so that the browser handler can return while the
        // login is in progress. The values are captured by copy because they are locals of a
        // function that ends before the thread may have used them.
        visits_.emplace_back([state, cert, port] {
            auto client = brindlecove::support::http::ClientFactory::production()
                              .trust_ca_file(cert)
                              .client();
            brindlecove::support::http::Request get;
            get.url = "https://127.0.0.1:" + port + "/callback";
            get.query = {{"state", state}, {"code", kCode}};
            auto answered = client->send(get);
            EXPECT_TRUE(answered && answered->status == 200)
                << (answered ? std::to_string(answered->status) : answered.error().message);
        });
    }

    // Reserved for the test: nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    // Members are initialized in the order they are declared, so the reservation has to stay above
    // the port, and the port above its text form.
    const std::uint16_t port_ = reserved_.port();
    std::string port_setting_ = std::to_string(port_);
    std::vector<std::string> seen_;
    std::vector<std::thread> visits_;
    // Set from the recorded token request by the tests that sign in.
    std::string verifier_;
};

TEST_F(XDriver, SignInWithPkceStoresTheSetAndEveryViewHoldsOneSnapshot) {
    // The answers are registered before the driver starts, so they are in place when it first
    // asks.
    serve_sign_in();

    auto run = start();
    run->browser = [this](const std::string& url) { visit_callback(url); };
    // Before the first sign-in there is no cache, which is answered with a null value.
    EXPECT_TRUE(seen(run->call(0, "x_cached_snapshot"))["value"].is_null());
    // The driver reads the clock at some moment during the login, so the times on both sides of it
    // bound the expiry it can have stored.
    const std::int64_t before = now_unix();
    const auto login = seen(run->call(1, "x_login"));
    const std::int64_t after = now_unix();
    ASSERT_EQ(login["ok"], true) << login;

    // The printed address: the seven pairs in order.
    ASSERT_EQ(run->opened.size(), 1u);
    const std::string& url = run->opened[0];
    // The fixed part ends at "state=", because the state and the challenge after it differ from
    // run to run.
    const std::string prefix =
        "https://x.com/i/oauth2/authorize?client_id=client-1&redirect_uri=https%3A%2F%2F"
        "localhost%3A" +
        std::to_string(port_) +
        "%2Fcallback&response_type=code&scope=tweet.read+users.read+offline.access&state=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const std::string rest = url.substr(prefix.size());
    const auto challenge_at = rest.find("&code_challenge=");
    // The rest begins with the state itself, so the position of the next parameter is the state's
    // length, 32 characters.
    ASSERT_EQ(challenge_at, 32u) << rest;
    // Skips the 16 characters of "&code_challenge=". An S256 challenge is a 32-byte hash in
    // unpadded base64url: 256 bits at six per character make 43 characters. The check below then
    // proves that nothing but the method follows.
    const std::string challenge = rest.substr(challenge_at + 16, 43);
    EXPECT_EQ(rest.substr(challenge_at + 16 + 43), "&code_challenge_method=S256");

    // The token form: no secret, no Authorization header, the verifier of that challenge.
    const auto requests = server_.requests();
    // The indexes below rely on this order: token exchange, profile, posts.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/2/oauth2/token");
    EXPECT_FALSE(requests[0].header("Authorization"));
    // Kept in the fixture so that TearDown searches for it as well.
    verifier_ = form_value(requests[0].body, "code_verifier");
    EXPECT_EQ(requests[0].body,
              std::string("client_id=client-1&code=") + kCode + "&code_verifier=" + verifier_ +
                  "&grant_type=authorization_code&redirect_uri=https%3A%2F%2Flocalhost%3A" +
                  std::to_string(port_) + "%2Fcallback");
    // Ties the two halves of the sign-in together: hashing the verifier sent to the token endpoint
    // must give the challenge sent in the address.
    EXPECT_EQ(brindlecove::connectors::framework::pkce::challenge_of(verifier_), challenge);
    EXPECT_EQ(requests[1].target,
              "/2/users/me?user.fields=id%2Cname%2Cusername%2Cprofile_image_url%2Cpublic_metrics"
              "%2Cverified%2Ccreated_at");
    EXPECT_EQ(requests[2].target,
              "/2/users/2244994945/tweets?max_results=10&tweet.fields=id%2Ctext%2Ccreated_at%2C"
              "public_metrics");
    for (int i : {1, 2})
        EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + kAccessToken);

    // The keyring holds the set, expiring a minute before X's two hours.
    const auto item = stored_item();
    ASSERT_TRUE(item);
    const std::int64_t expires_at = json::parse(*item)["expires_at"];
    // 7200 seconds less 60 is 7140. With a login between 1000 and 1002, an expiry from 8140 to
    // 8142 passes.
    EXPECT_GE(expires_at, before + 7140);
    EXPECT_LE(expires_at, after + 7140);
    // The expiry was checked as a range above, so it is put back in here to compare the rest of
    // the item exactly.
    EXPECT_EQ(*item, std::string(R"({"access_token":")") + kAccessToken + R"(","refresh_token":")" +
                         kRefreshToken + R"(","expires_at":)" + std::to_string(expires_at) +
                         R"(,"scope":")" + kScope + R"("})");

    // One snapshot, byte for byte, in the answer, the file and the cached snapshot.
    const std::string snapshot = login["value"].dump();
    EXPECT_EQ(
        login["value"]["profile"].dump(),
        R"({"id":"2244994945","name":"The Maker","username":"maker",)"
        R"("profileImageUrl":"https://pbs.example/p.jpg","publicMetrics":{"followersCount":10,)"
        R"("followingCount":2,"tweetCount":7,"listedCount":1},"verified":true,)"
        R"("createdAt":"2013-12-14T04:35:55.000Z"})");
    EXPECT_EQ(driver::read_file(cache_file()), R"({"details":)" + snapshot + "}");
    EXPECT_EQ(seen(run->call(2, "x_cached_snapshot"))["value"].dump(), snapshot);

    // The connector framework sees the same connection.
    const auto health = seen(run->call(3, "connector_health", {{"connectorId", "x"}}));
    EXPECT_EQ(health["value"]["connectionState"], "connected") << health;
    EXPECT_EQ(health["value"]["tokenExpiryState"], "valid");
    EXPECT_EQ(health["value"]["configPresent"], true);
    EXPECT_EQ(health["value"]["cacheState"], "fresh");
    const auto synced = seen(run->call(4, "connector_sync", {{"connectorId", "x"}}));
    ASSERT_EQ(synced["ok"], true) << synced;
    EXPECT_EQ(synced["value"]["success"], true);
    EXPECT_EQ(synced["value"]["partial"], false);
    // The two posts of kPostsBody.
    EXPECT_EQ(synced["value"]["countsByType"].dump(), R"({"recent_posts":2})");
    const auto restored = seen(run->call(5, "x_try_restore"));
    EXPECT_EQ(restored["value"]["profile"]["username"], "maker") << restored;

    // The second round finds neither item nor file and must answer exactly as the first did.
    for (int id : {6, 7}) {
        const auto disconnected = seen(run->call(id, "x_disconnect"));
        EXPECT_EQ(disconnected["ok"], true) << disconnected;
        EXPECT_TRUE(disconnected["value"].is_null());
        EXPECT_FALSE(stored_item());
        EXPECT_FALSE(fs::exists(cache_file()));
    }
    // Having no connection is an ordinary value for a restore, not an error.
    const auto gone = seen(run->call(8, "connector_restore", {{"connectorId", "x"}}));
    EXPECT_EQ(gone["value"].dump(), R"({"connected":false,"label":null})");
}

// Port 0 listens where the system chose, and X is told that port: in the authorization address
// and again in the code exchange.
TEST_F(XDriver, ASignInOnPortZeroSendsTheBoundPort) {
    // Must come before start(), which copies the setting into the driver's environment.
    port_setting_ = "0";
    serve_sign_in();

    auto run = start();
    run->browser = [this](const std::string& url) { visit_callback(url); };
    const auto login = seen(run->call(1, "x_login"));
    ASSERT_EQ(login["ok"], true) << login;
    ASSERT_EQ(run->opened.size(), 1u);
    const std::string sent =
        form_value(run->opened[0].substr(run->opened[0].find('?') + 1), "redirect_uri");
    ASSERT_TRUE(sent.starts_with("https://localhost:")) << sent;
    EXPECT_NE(sent, "https://localhost:0/callback");
    // stoi stops at the first character that is not a digit, so "49152/callback" gives 49152.
    // Building the address again from that number shows that nothing else stood between the port
    // and the path.
    const int port = std::stoi(sent.substr(std::string("https://localhost:").size()));
    EXPECT_GT(port, 0);
    EXPECT_EQ(sent, "https://localhost:" + std::to_string(port) + "/callback");

    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/2/oauth2/token");
    verifier_ = form_value(requests[0].body, "code_verifier");
    // OAuth requires the exchange to repeat the redirect address of the authorization request
    // exactly, so the chosen port must appear in both.
    EXPECT_EQ(form_value(requests[0].body, "redirect_uri"), sent);
}

// Another user of this computer who read the sign-in's state answers the callback first, with a
// code of their own: they are refused, and the sign-in is the user's own. The browser was
// handed only the one-time address.
TEST_F(XDriver, AnotherUsersCallbackIsRefusedAndTheSignInIsTheUsersOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing another local user needs root (setpriv to uid 65534)";
    serve_sign_in();

    auto run = start();
    std::string theirs;
    // The other user's request has finished before the user's own visit begins, which is what
    // makes it the first callback to arrive.
    run->browser = [&](const std::string& url) {
        const auto from = url.find("&state=") + 7;
        const std::string state = url.substr(from, url.find('&', from) - from);
        // curl discards the body and prints just the status code, so the result can be compared
        // with "403". The doubled braces are how fmt writes single ones.
        theirs = brindlecove::testing::run_as_other_user(
            fmt::format("curl -s -k --noproxy '*' -m 10 -o /dev/null -w '%{{http_code}}' "
                        "'https://127.0.0.1:{}/callback?state={}&code=their-code'",
                        port_, state));
        visit_callback(url);
    };
    const auto login = seen(run->call(1, "x_login"));
    ASSERT_EQ(login["ok"], true) << login;
    EXPECT_EQ(theirs, "403");

    const auto& handed = run->session().one_time_addresses();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(brindlecove::testing::is_one_time_address(handed[0])) << handed[0];
    const auto exchanges = server_.requests_to("/2/oauth2/token");
    // One exchange, carrying the user's code, shows that the refused callback neither reached X
    // nor used up the sign-in.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(form_value(exchanges[0].body, "code"), kCode);
    verifier_ = form_value(exchanges[0].body, "code_verifier");
    // The refusal leaves a trace in the log that names the uid of the other side.
    EXPECT_NE(driver::log_text(data()).find("peer_uid=65534"), std::string::npos);
}

TEST_F(XDriver, RenewsAtTheExpiryAndForgetsOnlyWhatXRefused) {
    serve_account();
    server_.on("POST", "/2/oauth2/token",
               {.body = json{{"access_token", kRenewedToken}, {"expires_in", 7200}}.dump()});
    const std::int64_t now = now_unix();
    // The set expires in the current second, so it is due by the time the driver looks at it. This
    // checks the boundary itself: equal to the expiry already means renew.
    store_item(kStoredToken, kStoredRefresh, now);
    auto run = start();
    const auto renewed = seen(run->call(0, "x_sync"));
    ASSERT_EQ(renewed["ok"], true) << renewed;
    const auto refresh = server_.requests_to("/2/oauth2/token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, std::string("client_id=client-1&grant_type=refresh_token&"
                                           "refresh_token=") +
                                   kStoredRefresh);
    // X sent neither a refresh token nor a scope: the stored ones stay.
    const auto stored = json::parse(stored_item().value_or("{}"));
    EXPECT_EQ(stored["access_token"], kRenewedToken);
    EXPECT_EQ(stored["refresh_token"], kStoredRefresh);
    EXPECT_EQ(stored["scope"], kScope);
    // The last profile read must carry the new token, so the renewal took effect within the same
    // sync.
    EXPECT_EQ(server_.requests_to("/2/users/me").back().header("Authorization"),
              std::string("Bearer ") + kRenewedToken);

    // X refuses the refresh token: the item is deleted, the cache stays.
    const std::string cached = driver::read_file(cache_file());
    // An empty text on both sides would make the later comparisons with the cache prove nothing.
    ASSERT_FALSE(cached.empty());
    // From here on the token endpoint refuses, in place of the renewal registered at the start of
    // the test.
    server_.on("POST", "/2/oauth2/token", {.status = 400, .body = R"({"error":"invalid_grant"})"});
    EXPECT_EQ(
        seen(run->call(1, "x_refresh_token"))["error"].dump(),
        R"({"kind":"AuthorizationRequired","message":"Your X authorization has expired or was revoked. Please reconnect."})");
    EXPECT_FALSE(stored_item());
    EXPECT_EQ(driver::read_file(cache_file()), cached);

    // An expired set without refresh token is deleted without asking X; the cache stays.
    store_item(kStoredToken, nullptr, now_unix() - 10);
    // Taken just before the call, so an equal count afterwards proves that no request was sent.
    const std::size_t requests = server_.request_count();
    EXPECT_EQ(
        seen(run->call(2, "x_sync"))["error"].dump(),
        R"({"kind":"AuthorizationRequired","message":"Your X session expired and cannot be refreshed. Please reconnect."})");
    EXPECT_FALSE(stored_item());
    EXPECT_EQ(server_.request_count(), requests);
    EXPECT_EQ(driver::read_file(cache_file()), cached);
    // The cached snapshot can be read without a stored session; its value is the "details" part of
    // the file.
    EXPECT_EQ(seen(run->call(3, "x_cached_snapshot"))["value"].dump(),
              ordered_json::parse(cached)["details"].dump());
    // The failed sync above deleted the item, so the next one reports that there is no session
    // instead of an expired one.
    EXPECT_EQ(seen(run->call(4, "x_sync"))["error"].dump(),
              R"({"kind":"NotConnected","message":"No X session is stored."})");
}

TEST_F(XDriver, FailedAnswersReachThePageWithTheirKindAndText) {
    const struct {
        bool renewal;  // the answer comes from the token endpoint, else from the profile read
        CannedResponse answer;
        // The whole error as JSON text. For an unrecognized shape it names the top-level fields in
        // sorted order, zeta and alpha becoming [alpha, zeta], without their values. For a list of
        // errors it joins the message, detail or title of the entries and passes over the empty
        // one: "one; two; three".
        const char* error;
        // Whether the token item is still stored afterwards. Of these answers, just the 403
        // removes it; a failed renewal that is not a refused grant leaves it for another try.
        bool kept;
    } cases[] = {
        {true,
         {.status = 400,
          .body =
              R"({"error":"invalid_request","error_description":"Value passed for the token was invalid."})"},
         R"x({"kind":"Network","message":"X token request failed (status 400 Bad Request, error=invalid_request, error_description=Value passed for the token was invalid.)"})x",
         true},
        {true,
         {.body = R"({"access_token":"A-never-used","token_type":"bearer"})"},
         R"({"kind":"Network","message":"X token request failed (status 200 OK) with an unrecognized response shape; top-level fields present: [access_token, token_type]"})",
         true},
        {false,
         {.status = 503,
          .body = "<html><body>Over capacity</body></html>",
          .content_type = "text/html"},
         R"({"kind":"Network","message":"X API request failed (status 503 Service Unavailable) and the response body was not valid JSON."})",
         true},
        {false,
         {.status = 400,
          .body = R"({"errors":[{"message":"one"},{"detail":"two"},{"title":"three"},{}]})"},
         R"({"kind":"Network","message":"X API request failed (status 400 Bad Request): one; two; three"})",
         true},
        {false,
         {.status = 500, .body = R"({"zeta":1,"alpha":2})"},
         R"({"kind":"Network","message":"X API request failed (status 500 Internal Server Error) with an unrecognized response shape; top-level fields present: [alpha, zeta]"})",
         true},
        {false,
         {.status = 429,
          .body =
              R"({"title":"Too Many Requests","detail":"Too Many Requests","type":"about:blank","status":429})"},
         R"({"kind":"Network","message":"X API request failed (status 429 Too Many Requests): Too Many Requests"})",
         true},
        {false,
         {.status = 403, .body = R"({"title":"Forbidden"})"},
         R"({"kind":"AuthorizationRequired","message":"X access was denied. Please reconnect."})",
         false},
    };
    // Registered once, since the rows vary the token and profile answers alone.
    server_.on("GET", "/2/users/2244994945/tweets", {.body = kPostsBody});
    auto run = start();
    int id = 0;
    for (const auto& c : cases) {
        // Stored afresh for each row, because a row may have deleted the item. An expiry one
        // second ago forces a renewal, so the token endpoint answers first; one an hour ahead goes
        // straight to the profile read.
        store_item(kStoredToken, kStoredRefresh, c.renewal ? now_unix() - 1 : now_unix() + 3600);
        if (c.renewal) {
            server_.on("POST", "/2/oauth2/token", c.answer);
            server_.on("GET", "/2/users/me", {.body = kProfileBody});
        } else {
            server_.on("GET", "/2/users/me", c.answer);
        }
        EXPECT_EQ(seen(run->call(id++, "x_sync"))["error"].dump(), c.error);
        EXPECT_EQ(stored_item().has_value(), c.kept) << c.error;
    }
    // The adapter's view of the same failure.
    store_item(kStoredToken, kStoredRefresh, now_unix() + 3600);
    server_.on("GET", "/2/users/me",
               {.status = 503, .body = "<html>", .content_type = "text/html"});
    const auto failed = seen(run->call(id++, "connector_sync", {{"connectorId", "x"}}));
    // The connector framework has kinds of its own: a 503 that x_sync reports as Network is
    // ApiUnavailable here.
    EXPECT_EQ(failed["error"]["kind"], "ApiUnavailable") << failed;
}

TEST_F(XDriver, TwoSyncsAtOnceSpendTheRotatingRefreshTokenOnce) {
    serve_account();
    std::mutex mutex;
    // Refresh tokens already used. Inserting one a second time fails, and the endpoint then
    // refuses it, as a service with rotating tokens does.
    std::set<std::string> spent;
    server_.on("POST", "/2/oauth2/token", [&](const RecordedRequest& request) {
        // Guards the set in case two requests are handled at the same time.
        const std::lock_guard lock(mutex);
        if (!spent.insert(form_value(request.body, "refresh_token")).second)
            return CannedResponse{.status = 400, .body = R"({"error":"invalid_grant"})"};
        // The delay holds the first renewal open for half a second, giving the other sync time to
        // arrive and to send the same token if renewals were not shared.
        return CannedResponse{.body = json{{"access_token", kRenewedToken},
                                           {"refresh_token", kRenewedRefresh},
                                           {"expires_in", 7200}}
                                          .dump(),
                              .delay = 500ms};
    });
    store_item(kStoredToken, kStoredRefresh, now_unix() - 5);
    auto run = start();
    // send() does not wait for an answer as call() does, so both syncs are under way before the
    // first answer is read.
    run->send(0, "x_sync");
    run->send(1, "connector_sync", {{"connectorId", "x"}});
    const auto first = seen(run->answer(0));
    const auto second = seen(run->answer(1));
    EXPECT_EQ(first["ok"], true) << first;
    EXPECT_EQ(second["ok"], true) << second;
    // A single renewal serves both commands, so both can succeed although the token works once.
    EXPECT_EQ(server_.requests_to("/2/oauth2/token").size(), 1u);
    const auto stored = json::parse(stored_item().value_or("{}"));
    EXPECT_EQ(stored["access_token"], kRenewedToken);
    EXPECT_EQ(stored["refresh_token"], kRenewedRefresh);
    // Neither sync may read the profile with the expired token, whichever of them did the renewal.
    for (const auto& read : server_.requests_to("/2/users/me"))
        EXPECT_EQ(read.header("Authorization"), std::string("Bearer ") + kRenewedToken);
}

}  // namespace

// A keyring that is locked, with no X sign-in in it yet (a read finds none there): Connect answers
// that it is locked, with nothing opened in the browser and no callback port listened on. The
// driver runs in a session of its own (scripts/headless-session), whose keyring is locked before
// it starts; the callback port is held by the test, so a sign-in that tried to listen would
// answer that the port is taken instead.
TEST_F(XDriver, ConnectWithTheKeyringLockedOpensNothingAndListensOnNoPort) {
    // The port stays held until the driver has finished, and is closed only then; releasing it
    // earlier would let an attempt to listen go unnoticed.
    const int held = brindlecove::testing::listen_on_loopback_port(port_);
    ASSERT_GE(held, 0);
    json connect = driver::call("connector_connect", {{"connectorId", "x"}});
    // The same id is used below to find the answer in the output.
    connect["id"] = 1;
    // The input is a single line of JSON, and the result holds the exit status and the output
    // lines of the finished run.
    const driver::Output output =
        driver::run(flags(), connect.dump() + "\n",
                    driver::environment(
                        {"X", "BRINDLECOVE_ENV_PATH"},
                        {{"X_CLIENT_ID", "client-1"}, {"X_OAUTH_REDIRECT_PORT", port_setting_}}),
                    {}, driver::locked_keyring_session(dir_.path()));
    ::close(held);
    EXPECT_TRUE(driver::exited_cleanly(output.status)) << output.status;
    const std::optional<json> answer = driver::answer_opening_nothing(output, 1);
    ASSERT_TRUE(answer.has_value()) << ::testing::PrintToString(output.lines);
    // The default is true, so an answer without "ok" fails the check instead of passing as a
    // refusal.
    EXPECT_EQ(answer->value("ok", true), false) << *answer;
    EXPECT_NE(answer->dump().find("keyring collection is locked"), std::string::npos) << *answer;
    // The page reads that it is locked from the answer's "locked", not from its words.
    EXPECT_EQ((*answer)["error"].value("locked", false), true) << *answer;
    // This text would mean that the sign-in had got as far as trying the port.
    EXPECT_EQ(answer->dump().find("in use"), std::string::npos) << *answer;
    // The refusal comes before any contact with X.
    EXPECT_EQ(server_.request_count(), 0u);
}
