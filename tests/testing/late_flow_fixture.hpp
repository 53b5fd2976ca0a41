// What the driver tests of late flows share: the real keyring of the private session, one loopback
// TLS server standing in for Brindlecove Cloud (the sign-in broker and the token refresh) and each
// provider under its real host name, the test as the user's browser, and a gate that holds a
// request at the fake until the test releases it. A test's family type names the connector by its
// provider key (`key`) and the set a sign-in hands out (`new_token`, `new_refresh`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "support/http.hpp"
#include "support/url.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"

namespace brindlecove::testing::late_flow {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

inline constexpr const char* kAccount = "oauth_tokens";
inline constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";

// The secrets of the sign-ins: none may show up in a log file or an error text.
inline constexpr const char* kCloudSession = "cloud-session-late-7a4";
inline constexpr const char* kPageToken = "EAAB-page-token-late-2d9";
inline constexpr const char* kCode = "late-refusal-auth-code-c15";
inline constexpr const char* kShortToken = "THAA-short-lived-late-e42";
inline constexpr const char* kRenewedRefresh = "X-renewed-refresh-late-77e";
inline constexpr const char* kThreadsSecret = "threads-app-secret-late-81b";
inline constexpr const char* kProfileSecret = "fbp-app-secret-late-3a0";

inline constexpr const char* kCloudRefresh = "/api/v1/platform-identities/refresh-tokens";
inline constexpr const char* kXToken = "/2/oauth2/token";
inline constexpr const char* kGraphToken = "/v21.0/oauth/access_token";

using driver::now_unix;

// How the user signs in to a family: through the cloud's broker, or at the provider with the
// driver's local callback server (https for X and the Facebook profile, http for Threads).
enum class SignIn { Broker, XCallback, ThreadsCallback, ProfileCallback };

// One read a family's sync makes: its path (`{id}` standing for the account id, where the path
// names the account) and its answer for the account whose token it was made with.
struct Route {
    std::string method;
    std::string path;
    std::function<std::string(const RecordedRequest&, const std::string& account)> body;
};

inline Route route(std::string method, std::string path, std::string body) {
    return {std::move(method), std::move(path),
            [body = std::move(body)](const RecordedRequest&, const std::string&) { return body; }};
}

// `text` with every `{id}` replaced by `account`.
inline std::string with_account(std::string text, const std::string& account) {
    for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at))
        text.replace(at, 4, account);
    return text;
}

// A read whose answer names the account: `body` with `{id}` replaced by it.
inline Route per_account(std::string method, std::string path, std::string body) {
    return {std::move(method), std::move(path),
            [body = std::move(body)](const RecordedRequest&, const std::string& account) {
                return with_account(body, account);
            }};
}

// The reads of a family's sync after its first, which answer every account alike.
inline std::vector<Route> further_reads(std::string_view key) {
    if (key == "youtube")
        return {route("GET", "/youtube/v3/playlistItems",
                      R"({"etag":"e2","items":[{"snippet":{"title":"First",)"
                      R"("publishedAt":"2024-01-01T00:00:00Z"},)"
                      R"("contentDetails":{"videoId":"vid1"}}]})"),
                route("GET", "/youtube/v3/videos",
                      R"({"items":[{"id":"vid1","statistics":{"viewCount":"100"}}]})")};
    if (key == "tiktok")
        return {route("POST", "/v2/video/list/",
                      R"({"data":{"videos":[],"cursor":0,"has_more":false},)"
                      R"("error":{"code":"ok","message":""}})")};
    if (key == "spotify")
        return {route("GET", "/v1/me/player/currently-playing", R"({"is_playing":false})"),
                route("GET", "/v1/me/player/recently-played", R"({"items":[]})"),
                route("GET", "/v1/me/top/tracks", R"({"items":[]})"),
                route("GET", "/v1/me/top/artists", R"({"items":[]})"),
                route("GET", "/v1/me/tracks", R"({"items":[]})"),
                route("GET", "/v1/me/playlists", R"({"items":[]})")};
    if (key == "threads")
        return {route("GET", "/v1.0/me/threads", R"({"data":[]})")};
    return {};
}

// `first`, then `rest`.
inline std::vector<Route> reads(Route first, std::vector<Route> rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

// Every read of a family's sync, in order: the first names the account, whose id is the one
// each answer names.
inline std::vector<Route> sync_reads(std::string_view key) {
    if (key == "youtube")
        return reads(
            {"GET", "/youtube/v3/channels",
             [](const RecordedRequest& r, const std::string& account) {
                 if (r.query().starts_with("part=statistics"))
                     return std::string(R"({"items":[{"statistics":{"subscriberCount":"1",)"
                                        R"("videoCount":"1","viewCount":"2",)"
                                        R"("hiddenSubscriberCount":false}}]})");
                 return with_account(
                     R"({"etag":"e-{id}","items":[{"id":"{id}","snippet":{"title":"{id}",)"
                     R"("description":"A channel","publishedAt":"2020-01-02T03:04:05Z",)"
                     R"("thumbnails":{}},"contentDetails":{"relatedPlaylists":)"
                     R"({"uploads":"UU-{id}"}}}]})",
                     account);
             }},
            further_reads(key));
    if (key == "tiktok")
        return reads(per_account("GET", "/v2/user/info/",
                                 R"({"data":{"user":{"open_id":"{id}","display_name":"{id}"}},)"
                                 R"("error":{"code":"ok","message":""}})"),
                     further_reads(key));
    if (key == "spotify")
        return reads(per_account("GET", "/v1/me", R"({"id":"{id}","display_name":"{id}"})"),
                     further_reads(key));
    if (key == "instagram")
        return {per_account("GET", "/v21.0/me/accounts",
                            R"({"data":[{"id":"P1","instagram_business_account":{"id":"{id}"}}]})"),
                per_account("GET", "/v21.0/{id}", R"({"id":"{id}","username":"{id}"})"),
                route("GET", "/v21.0/{id}/media", R"({"data":[]})")};
    if (key == "threads")
        return reads(per_account("GET", "/v1.0/me", R"({"id":"{id}","username":"{id}"})"),
                     further_reads(key));
    if (key == "x")
        return {per_account("GET", "/2/users/me",
                            R"({"data":{"id":"{id}","name":"The Maker","username":"m{id}"}})"),
                route("GET", "/2/users/{id}/tweets", R"({"meta":{"result_count":0}})")};
    if (key == "facebook_personal")
        return {per_account("GET", "/v21.0/me", R"({"id":"{id}","name":"{id}"})"),
                route("GET", "/v21.0/me/permissions", R"({"data":[]})")};
    return {};
}

// How a run reaches a connector and signs in to it.
struct Connector {
    SignIn sign_in;
    std::vector<std::string> drop;  // the variables the run drops from the environment
    std::map<std::string, std::string> env;
    std::string port_variable;  // the callback port's variable for a callback sign-in
    std::int64_t lifetime;      // seconds the sets it hands out are valid: no renewal is due
};

// The connector of a provider key (youtube, tiktok, instagram, facebook, spotify, x, threads,
// facebook_personal). The cloud's address, the env file and the log level are the run's own.
inline const Connector& connector_of(std::string_view key) {
    const auto dropped = [](std::vector<std::string> own) {
        own.insert(own.end(), {"CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"});
        return own;
    };
    static const std::map<std::string, Connector, std::less<>> all = {
        {"youtube",
         {SignIn::Broker,
          dropped({"GOOGLE_YOUTUBE", "YOUTUBE"}),
          {{"GOOGLE_YOUTUBE_CLIENT_ID", "test-client.apps.example"}},
          "",
          3600}},
        {"tiktok",
         {SignIn::Broker, dropped({"TIKTOK"}), {{"TIKTOK_CLIENT_KEY", "tt-key-1"}}, "", 3600}},
        {"instagram",
         {SignIn::Broker,
          dropped({"INSTAGRAM"}),
          {{"INSTAGRAM_META_APP_ID", "ig-app-1"}},
          "",
          30 * 86'400}},
        {"facebook",
         {SignIn::Broker,
          dropped({"FACEBOOK"}),
          {{"FACEBOOK_PAGE_APP_ID", "app-1"}},
          "",
          30 * 86'400}},
        {"spotify",
         {SignIn::Broker,
          dropped({"SPOTIFY"}),
          {{"SPOTIFY_CLIENT_ID", "spotify-client"}, {"SPOTIFY_SCOPES", "user-read-email"}},
          "",
          3600}},
        {"x",
         {SignIn::XCallback,
          dropped({"X"}),
          {{"X_CLIENT_ID", "client-1"}},
          "X_OAUTH_REDIRECT_PORT",
          3600}},
        {"threads",
         {SignIn::ThreadsCallback,
          dropped({"THREADS"}),
          {{"THREADS_APP_ID", "app-1"}, {"THREADS_APP_SECRET", kThreadsSecret}},
          "THREADS_OAUTH_REDIRECT_PORT",
          10 * 86'400}},
        {"facebook_personal",
         {SignIn::ProfileCallback,
          dropped({"FACEBOOK_PERSONAL"}),
          {{"FACEBOOK_PERSONAL_APP_ID", "fbp-app-1"},
           {"FACEBOOK_PERSONAL_APP_SECRET", kProfileSecret}},
          "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT",
          10 * 86'400}},
    };
    return all.find(key)->second;
}

// Whether a request to the renewal path renews (the token endpoints of X and Graph take the
// exchanges of the sign-in too; Graph's renewal trades a long-lived token, not the sign-in's
// short-lived one).
inline bool renews(const RecordedRequest& request) {
    if (request.path == kGraphToken)
        return request.query().starts_with("grant_type=fb_exchange_token") &&
               request.target.find(kShortToken) == std::string::npos;
    return request.path != kXToken ||
           request.body.find("grant_type=refresh_token") != std::string::npos;
}

// Whether `request` was made with `token`: in its Authorization header, its query or its body.
inline bool made_with(const RecordedRequest& request, const std::string& token) {
    return request.header("Authorization").value_or("").find(token) != std::string::npos ||
           request.target.find(token) != std::string::npos ||
           request.body.find(token) != std::string::npos;
}

// The access token a renewal of the family's set hands out.
template <class Family>
std::string renewed_token(const Family& family) {
    return "renewed-late-" + family.key + "-4c8";
}

// Where a family renews: the families signed in through the broker renew cloud first and get
// their set from the cloud; X at its token endpoint with the refresh token, Threads and the
// Facebook profile by exchanging the long-lived token itself.
template <class Family>
std::string renewal_path(const Family& family) {
    switch (connector_of(family.key).sign_in) {
        case SignIn::Broker:
            return kCloudRefresh;
        case SignIn::XCallback:
            return kXToken;
        case SignIn::ThreadsCallback:
            return "/refresh_access_token";
        case SignIn::ProfileCallback:
            return kGraphToken;
    }
    return {};
}

// The held request's answer waits until the test releases it.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        // A bound of its own, so that a failing test still ends.
        cv_.wait_for(lock, 30s, [this] { return open_; });
    }
    void open(bool value) {
        const std::lock_guard lock(mutex_);
        open_ = value;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
};

class LateFlowDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_items();
        fs::create_directories(data());
        // The Instagram connector finds its linked account through the primary Page, whose
        // token the Facebook Pages connector stores.
        ASSERT_TRUE(keyring_.store({kPageService, "page_token"},
                                   json{{"page_id", "P1"}, {"access_token", kPageToken}}.dump()));
    }
    void TearDown() override {
        clear_items();
        for (auto& visit : visits_)
            visit.join();
    }
    // The token items of every connector that keeps a set, and the Page items.
    void clear_items() {
        for (const char* key : {"youtube", "tiktok", "instagram", "facebook", "spotify", "x",
                                "threads", "facebook_personal"})
            (void)keyring_.clear({service(key), kAccount});
        for (const char* account : {"page_token", "page_token:P1"})
            (void)keyring_.clear({kPageService, account});
    }

    static std::string service(std::string_view key) {
        return "com.brindlecove.desktop." + std::string(key);
    }
    fs::path data() const { return dir_.path() / "data"; }

    template <class Family>
    std::unique_ptr<driver::Conversation> start(const Family& family) {
        const Connector& connector = connector_of(family.key);
        std::map<std::string, std::string> set = connector.env;
        set.emplace("BRINDLECOVE_LOG", "trace");
        // Port 0: each sign-in's callback server listens where the system chose, and the test's
        // browser learns the port from the address it is sent to. A port picked here and bound by
        // the driver later could be taken by another program in between.
        if (!connector.port_variable.empty())
            set.emplace(connector.port_variable, "0");
        auto run = std::make_unique<driver::Conversation>(
            driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                       (dir_.path() / "config").string()}),
            driver::environment(connector.drop, set));
        run->browser = [this, sign_in = connector.sign_in](const std::string& url) {
            visit(sign_in, url);
        };
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved = seen(run->call(next_id_++, "secure_local_store_save",
                                          {{"namespace", "cloud_auth_session"},
                                           {"value", json{{"token", kCloudSession}}.dump()}}));
        EXPECT_EQ(saved["ok"], true) << saved;
        return run;
    }

    // The family's sign-in at the fakes, handing out `new_token`, and its renewal, held by the
    // gate: for the families signed in through the broker, the cloud's token refresh of one
    // workspace holding `cloud_accounts`.
    template <class Family>
    void serve_sign_in(const Family& family,
                       const std::vector<std::string>& cloud_accounts = {"acct-1"}) {
        const Connector& connector = connector_of(family.key);
        const std::int64_t expires_at = now_unix() + connector.lifetime;
        switch (connector.sign_in) {
            case SignIn::Broker: {
                server_.on(
                    "POST", "/api/v1/oauth-broker/requests",
                    CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                           R"("https://api.brindlecove.com/authorize/req-1",)"
                                           R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
                json set = {{"accessToken", family.new_token},
                            {"expiresAtUnix", expires_at},
                            {"scope", "granted"}};
                if (!family.new_refresh.empty())
                    set["refreshToken"] = family.new_refresh;
                server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
                           CannedResponse{
                               .body = json{{"provider", family.key}, {"tokenSet", set}}.dump()});
                break;
            }
            case SignIn::XCallback:
                // The sign-in's code exchange, or the renewal held by the gate.
                server_.on("POST", kXToken, [this, &family, &connector](const RecordedRequest& r) {
                    const bool renewal = renews(r);
                    if (renewal)
                        gate_.wait();
                    return CannedResponse{
                        .body =
                            json{{"token_type", "bearer"},
                                 {"expires_in", connector.lifetime},
                                 {"access_token",
                                  renewal ? renewed_token(family) : family.new_token},
                                 {"refresh_token", renewal ? kRenewedRefresh : family.new_refresh},
                                 {"scope", "tweet.read users.read offline.access"}}
                                .dump()};
                });
                break;
            case SignIn::ThreadsCallback:
                server_.on(
                    "POST", "/oauth/access_token",
                    {.body = json{{"access_token", kShortToken}, {"user_id", 17841400}}.dump()});
                server_.on(
                    "GET", "/access_token",
                    {.body = json{{"access_token", family.new_token}, {"token_type", "bearer"}}
                                 .dump()});
                server_.on(
                    "GET", renewal_path(family),
                    [this, &family, &connector](const RecordedRequest&) {
                        gate_.wait();
                        return CannedResponse{.body = json{{"access_token", renewed_token(family)},
                                                           {"token_type", "bearer"},
                                                           {"expires_in", connector.lifetime}}
                                                          .dump()};
                    });
                break;
            case SignIn::ProfileCallback:
                // The code exchange, the long-lived exchange of the sign-in, or the renewal held
                // by the gate.
                server_.on(
                    "GET", kGraphToken, [this, &family, &connector](const RecordedRequest& r) {
                        if (!r.query().starts_with("grant_type=fb_exchange_token"))
                            return CannedResponse{.body =
                                                      json{{"access_token", kShortToken}}.dump()};
                        const bool renewal = renews(r);
                        if (renewal)
                            gate_.wait();
                        return CannedResponse{
                            .body = json{{"access_token",
                                          renewal ? renewed_token(family) : family.new_token},
                                         {"expires_in", connector.lifetime}}
                                        .dump()};
                    });
                break;
        }
        if (connector.sign_in != SignIn::Broker)
            return;
        json identities = json::array();
        for (const std::string& account : cloud_accounts)
            identities.push_back({{"provider", family.key}, {"providerAccountId", account}});
        server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
        server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities",
                   CannedResponse{.body = identities.dump()});
        server_.on("POST", kCloudRefresh, [this, &family, &connector](const RecordedRequest&) {
            gate_.wait();
            return CannedResponse{.body = json{{"tokens",
                                                {{{"tokenKind", "access"},
                                                  {"token", renewed_token(family)},
                                                  {"expiresAtIso", "2099-01-01T00:00:00Z"}}}}}
                                              .dump()};
        });
    }

    // The user's browser: the broker's page needs nothing more; a provider's consent page
    // redirects to the driver's local callback with the code and the page's state.
    void visit(SignIn sign_in, const std::string& url) {
        if (sign_in == SignIn::Broker)
            return;
        const auto from = url.find("&state=") + 7;
        const std::string state = url.substr(from, url.find('&', from) - from);
        const bool https = sign_in == SignIn::XCallback || sign_in == SignIn::ProfileCallback;
        const std::uint16_t port = callback_port(url);
        callback_ports_.push_back(port);
        visits_.emplace_back([state, https, port, cert = data() / "tls" / "localhost.pem"] {
            auto factory = brindlecove::support::http::ClientFactory::production();
            if (https)
                factory.trust_ca_file(cert);
            brindlecove::support::http::Request get;
            get.url = std::string(https ? "https" : "http") +
                      "://127.0.0.1:" + std::to_string(port) + "/callback";
            get.query = {{"state", state}, {"code", kCode}};
            auto answered = factory.client()->send(get);
            EXPECT_TRUE(answered && answered->status == 200)
                << (answered ? std::to_string(answered->status) : answered.error().message);
        });
    }

    // The port of the local callback the authorization address `url` sends the browser back to
    // (its redirect_uri); 0, and a test failure, when it names none.
    static std::uint16_t callback_port(const std::string& url) {
        const auto query = url.find('?');
        if (query != std::string::npos)
            for (const auto& [name, value] :
                 brindlecove::support::url::form_decode(std::string_view(url).substr(query + 1)))
                if (auto redirect = brindlecove::support::url::parse(value);
                    name == "redirect_uri" && redirect && redirect->port)
                    return *redirect->port;
        ADD_FAILURE() << "no callback port in " << url;
        return 0;
    }

    // The access token of the set the keyring holds for the family; none when it holds none.
    template <class Family>
    std::optional<std::string> stored_token(const Family& family) {
        return stored_token_of(family.key);
    }
    std::optional<std::string> stored_token_of(std::string_view key) {
        auto stored = keyring_.lookup({service(key), kAccount});
        EXPECT_TRUE(stored);
        if (!stored || !*stored)
            return std::nullopt;
        return json::parse(**stored)["access_token"].get<std::string>();
    }

    // How many renewals reached the family's renewal endpoint so far.
    template <class Family>
    std::size_t renewals(const Family& family) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests_to(renewal_path(family)))
            count += renews(request) ? 1 : 0;
        return count;
    }

    // Whether `count()` has grown past `before`: one more request reached the fake (and waits
    // there when it is held).
    static bool arrives(const std::function<std::size_t()>& count, std::size_t before) {
        for (int i = 0; i < 1000 && count() == before; ++i)
            std::this_thread::sleep_for(10ms);
        return count() > before;
    }

    // The PKCE verifiers the code exchanges sent: in X's form body, in Graph's query.
    void collect_verifiers(std::vector<std::string>& secrets) const {
        auto add = [&](const std::string& form) {
            for (const auto& [name, value] : brindlecove::support::url::form_decode(form))
                if (name == "code_verifier")
                    secrets.push_back(value);
        };
        for (const auto& exchange : server_.requests_to(kXToken))
            add(exchange.body);
        for (const auto& exchange : server_.requests_to(kGraphToken))
            add(exchange.query());
    }

    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    // The ports the sign-ins' callback servers listened at, in the order the browser was sent.
    std::vector<std::uint16_t> callback_ports_;
    driver::TempDir dir_{"brindlecove-late-flow-e2e"};
    FakeServer server_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
    Gate gate_;
    std::vector<std::thread> visits_;
    std::vector<std::string> seen_;
    int next_id_ = 0;
};

}  // namespace brindlecove::testing::late_flow
