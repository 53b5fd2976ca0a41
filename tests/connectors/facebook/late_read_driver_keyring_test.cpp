// A read that comes back after the user signed in to another account, end to end through the
// headless driver for Facebook Pages and the Facebook profile: the real keyring of the private
// session, one loopback TLS server standing in for Brindlecove Cloud (the sign-in broker) and
// graph.facebook.com, and the test as the user's browser. A sync made with the first account's
// stored set waits at Graph while the second account signs in; released, it answers the first
// account as it read it, but the keyring, the caches, the Page ledger and the pairing keep what
// the second sign-in stored, and the Pages connector's Messenger acts as the second account's
// Page.

#include <algorithm>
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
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
using brindlecove::testing::RecordedRequest;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kAccount = "oauth_tokens";
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
constexpr const char* kGraphToken = "/v21.0/oauth/access_token";

// The secrets of the run: none may show up in a log file or an error text.
constexpr const char* kCloudSession = "cloud-session-late-read-3b7";
constexpr const char* kFirstPageToken = "EAAB-first-page-P1-c40";
constexpr const char* kSecondPageToken = "EAAB-second-page-P2-9d1";
constexpr const char* kCode = "late-read-auth-code-5e2";
constexpr const char* kShortToken = "EAAP-short-lived-late-read-07a";
constexpr const char* kProfileSecret = "fbp-app-secret-late-read-6f8";

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether `request` was made with `token`: in its Authorization header or its query.
bool made_with(const RecordedRequest& request, const std::string& token) {
    return request.header("Authorization").value_or("").find(token) != std::string::npos ||
           request.target.find(token) != std::string::npos;
}

// The held reads' answers wait until the test releases them.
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

// One Graph read of a connector: its answer for the first account (made with `first_token`)
// and for the second.
struct Read {
    std::string path;
    std::string first;
    std::string second;
};

struct Connector {
    std::string key;  // the keyring namespace and the commands' prefix
    std::vector<std::string> drop;
    std::map<std::string, std::string> env;
    bool broker;                    // signed in through the cloud's broker, else at Graph
    std::string first_token;        // the stored set of the first account
    std::string second_token;       // the set the sign-in of the second account stores
    std::vector<Read> reads;        // answered by the account whose token came
    std::vector<std::string> held;  // the reads held while made with the first token
    std::string identity;           // the command that reads and pairs the user, if any
    std::string answer_member;      // the member of the sync's answer naming the account
    std::string first_account;      // its value for each account
    std::string second_account;
    // The keyring items and the data files the late reads must leave as the sign-in left them.
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> files;
};

std::string granted(const std::vector<std::string>& permissions) {
    json data = json::array();
    for (const auto& permission : permissions)
        data.push_back({{"permission", permission}, {"status", "granted"}});
    return json{{"data", data}}.dump();
}

std::string managed_page(const std::string& id, const std::string& name, const std::string& token) {
    return json{{"data",
                 {{{"id", id},
                   {"name", name},
                   {"access_token", token},
                   {"tasks", {"CREATE_CONTENT", "MESSAGING"}}}}}}
        .dump();
}

std::vector<Connector> connectors() {
    const std::string pages_permissions = granted({"pages_show_list", "pages_read_engagement"});
    return {
        {.key = "facebook",
         .drop = {"FACEBOOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
         .env = {{"FACEBOOK_PAGE_APP_ID", "app-1"}},
         .broker = true,
         .first_token = "EAAB-first-user-late-read-a12",
         .second_token = "EAAB-second-user-late-read-e85",
         .reads = {{"/v21.0/me/permissions", pages_permissions, pages_permissions},
                   {"/v21.0/me/accounts", managed_page("P1", "Page One", kFirstPageToken),
                    managed_page("P2", "Page Two", kSecondPageToken)},
                   {"/v21.0/me", R"({"id":"U1","name":"Ann"})", R"({"id":"U2","name":"Bea"})"}},
         .held = {"/v21.0/me/permissions", "/v21.0/me"},
         .identity = "facebook_user_identity",
         .answer_member = "pageId",
         .first_account = "P1",
         .second_account = "P2",
         .items = {{"com.brindlecove.desktop.facebook", kAccount},
                   {kPageService, "page_token"},
                   {kPageService, "page_token:P1"},
                   {kPageService, "page_token:P2"}},
         .files = {"facebook_cache.json", "facebook_pulled_pages.json", "cloud_identity_map.json"}},
        {.key = "facebook_personal",
         .drop = {"FACEBOOK_PERSONAL", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
         .env = {{"FACEBOOK_PERSONAL_APP_ID", "fbp-app-1"},
                 {"FACEBOOK_PERSONAL_APP_SECRET", kProfileSecret}},
         .broker = false,
         .first_token = "EAAP-first-user-late-read-4c9",
         .second_token = "EAAP-second-user-late-read-b36",
         .reads = {{"/v21.0/me", R"({"id":"U1","name":"Ann"})", R"({"id":"U2","name":"Bea"})"},
                   {"/v21.0/me/permissions", R"({"data":[]})", R"({"data":[]})"}},
         .held = {"/v21.0/me"},
         .answer_member = "userId",
         .first_account = "U1",
         .second_account = "U2",
         .items = {{"com.brindlecove.desktop.facebook_personal", kAccount}},
         .files = {"facebook_personal_cache.json"}},
    };
}

class LateReadDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_items();
        fs::create_directories(data());
    }
    void TearDown() override {
        clear_items();
        for (auto& visit : visits_)
            visit.join();
    }
    void clear_items() {
        for (const Connector& connector : connectors()) {
            for (const auto& [service, account] : connector.items)
                (void)keyring_.clear({service, account});
        }
    }
    fs::path data() const { return dir_.path() / "data"; }

    std::unique_ptr<driver::Conversation> start(const Connector& connector) {
        std::map<std::string, std::string> set = connector.env;
        set.emplace("BRINDLECOVE_LOG", "trace");
        if (!connector.broker)
            set.emplace("FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", std::to_string(port_));
        auto run = std::make_unique<driver::Conversation>(
            driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                       (dir_.path() / "config").string()}),
            driver::environment(connector.drop, set));
        run->browser = [this, &connector](const std::string& url) {
            if (!connector.broker)
                visit(url);
        };
        // The page keeps the user's cloud session in the encrypted local store.
        const auto saved = seen(run->call(next_id_++, "secure_local_store_save",
                                          {{"namespace", "cloud_auth_session"},
                                           {"value", json{{"token", kCloudSession}}.dump()}}));
        EXPECT_EQ(saved["ok"], true) << saved;
        return run;
    }

    // Graph answers each account's reads; the held ones wait while made with the first token.
    void serve(const Connector& connector) {
        for (const Read& read : connector.reads) {
            const bool held = std::find(connector.held.begin(), connector.held.end(), read.path) !=
                              connector.held.end();
            server_.on("GET", read.path, [this, &connector, read, held](const RecordedRequest& r) {
                if (!made_with(r, connector.first_token))
                    return CannedResponse{.body = read.second};
                if (held)
                    gate_.wait();
                return CannedResponse{.body = read.first};
            });
        }
        // Each Page read with its own Page token.
        server_.on("GET", "/v21.0/P1", {.body = R"({"id":"P1","name":"Page One","fan_count":4})"});
        server_.on("GET", "/v21.0/P2", {.body = R"({"id":"P2","name":"Page Two","fan_count":9})"});
        for (const char* posts : {"/v21.0/P1/posts", "/v21.0/P2/posts"})
            server_.on("GET", posts, {.body = R"({"data":[]})"});
        for (const char* inbox : {"/v21.0/P1/conversations", "/v21.0/P2/conversations"})
            server_.on("GET", inbox, {.body = R"({"data":[]})"});
        if (connector.broker) {
            server_.on("POST", "/api/v1/oauth-broker/requests",
                       CannedResponse{.body = R"({"requestId":"req-1","authorizeUrl":)"
                                              R"("https://api.brindlecove.com/authorize/req-1",)"
                                              R"("expiresAtIso":"2099-01-01T00:00:00Z"})"});
            server_.on("POST", "/api/v1/oauth-broker/requests/req-1/claim",
                       CannedResponse{.body = json{{"provider", connector.key},
                                                   {"tokenSet",
                                                    {{"accessToken", connector.second_token},
                                                     {"expiresAtUnix", now_unix() + 30 * 86'400},
                                                     {"scope", "granted"}}}}
                                                  .dump()});
            return;
        }
        // The code exchange, then the long-lived exchange of the sign-in.
        server_.on("GET", kGraphToken, [&connector](const RecordedRequest& r) {
            if (!r.query().starts_with("grant_type=fb_exchange_token"))
                return CannedResponse{.body = json{{"access_token", kShortToken}}.dump()};
            return CannedResponse{
                .body = json{{"access_token", connector.second_token}, {"expires_in", 10 * 86'400}}
                            .dump()};
        });
    }

    // The user's browser on the provider's consent page: it redirects to the driver's local
    // https callback with the code and the page's state.
    void visit(const std::string& url) {
        const auto from = url.find("&state=") + 7;
        const std::string state = url.substr(from, url.find('&', from) - from);
        visits_.emplace_back([state, port = port_, cert = data() / "tls" / "localhost.pem"] {
            auto factory = brindlecove::support::http::ClientFactory::production();
            factory.trust_ca_file(cert);
            brindlecove::support::http::Request get;
            get.url = "https://127.0.0.1:" + std::to_string(port) + "/callback";
            get.query = {{"state", state}, {"code", kCode}};
            auto answered = factory.client()->send(get);
            EXPECT_TRUE(answered && answered->status == 200)
                << (answered ? std::to_string(answered->status) : answered.error().message);
        });
    }

    void store_first(const Connector& connector) {
        ASSERT_TRUE(keyring_.store({"com.brindlecove.desktop." + connector.key, kAccount},
                                   json{{"access_token", connector.first_token},
                                        {"expires_at", now_unix() + 30 * 86'400},
                                        {"scope", "granted"}}
                                       .dump()));
    }
    // The keyring items and data files the late reads must leave alone, as they are now.
    std::vector<std::optional<std::string>> state(const Connector& connector) {
        std::vector<std::optional<std::string>> now;
        for (const auto& [service, account] : connector.items) {
            auto stored = keyring_.lookup({service, account});
            EXPECT_TRUE(stored);
            now.push_back(stored ? *stored : std::nullopt);
        }
        for (const auto& file : connector.files)
            now.push_back(driver::read_file(data() / file));
        return now;
    }
    // How many of the held reads came with the first token so far.
    std::size_t held_reads(const Connector& connector) const {
        std::size_t count = 0;
        for (const auto& path : connector.held) {
            for (const auto& request : server_.requests_to(path))
                count += made_with(request, connector.first_token) ? 1 : 0;
        }
        return count;
    }
    bool held_reads_arrive(const Connector& connector, std::size_t expected) const {
        for (int i = 0; i < 1000 && held_reads(connector) < expected; ++i)
            std::this_thread::sleep_for(10ms);
        return held_reads(connector) == expected;
    }

    // The PKCE verifiers the code exchanges sent in Graph's query.
    void collect_verifiers(std::vector<std::string>& secrets) const {
        for (const auto& exchange : server_.requests_to(kGraphToken)) {
            for (const auto& [name, value] :
                 brindlecove::support::url::form_decode(exchange.query()))
                if (name == "code_verifier")
                    secrets.push_back(value);
        }
    }

    ordered_json seen(ordered_json answer) {
        seen_.push_back(answer.dump());
        return answer;
    }

    const std::uint16_t port_ = brindlecove::testing::free_loopback_port();
    driver::TempDir dir_{"brindlecove-late-read-e2e"};
    brindlecove::testing::FakeServer server_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_;
    Gate gate_;
    std::vector<std::thread> visits_;
    std::vector<std::string> seen_;
    int next_id_ = 0;
};

TEST_F(LateReadDriverTest, AReadOvertakenByAnotherAccountsSignInWritesNothing) {
    std::vector<std::string> secrets = {kCloudSession, kFirstPageToken, kSecondPageToken,
                                        kCode,         kShortToken,     kProfileSecret};
    for (const Connector& connector : connectors()) {
        SCOPED_TRACE(connector.key);
        secrets.insert(secrets.end(), {connector.first_token, connector.second_token});
        serve(connector);
        auto run = start(connector);
        const std::string sync = connector.key + "_sync";

        // The first account, synced (and paired) before anything is held.
        store_first(connector);
        gate_.open(true);
        const auto first = seen(run->call(next_id_++, sync));
        ASSERT_EQ(first["ok"], true) << first;
        EXPECT_EQ(first["value"][connector.answer_member], connector.first_account);
        if (!connector.identity.empty()) {
            EXPECT_EQ(seen(run->call(next_id_++, connector.identity))["value"]["id"], "U1");
        }

        // Its next sync (and identity read) waits at Graph while the second account signs in.
        gate_.open(false);
        const std::size_t before = held_reads(connector);
        const int held_sync = next_id_++;
        run->send(held_sync, sync);
        const int held_identity = next_id_++;
        if (!connector.identity.empty())
            run->send(held_identity, connector.identity);
        EXPECT_TRUE(held_reads_arrive(connector, before + connector.held.size()));
        const auto login = seen(run->call(next_id_++, connector.key + "_login"));
        ASSERT_EQ(login["ok"], true) << login;
        EXPECT_EQ(login["value"][connector.answer_member], connector.second_account);
        if (!connector.identity.empty()) {
            EXPECT_EQ(seen(run->call(next_id_++, connector.identity))["value"]["id"], "U2");
        }
        const auto signed_in = state(connector);

        // Released, the late reads answer the first account as they read it ...
        gate_.open(true);
        const auto late = seen(run->answer(held_sync));
        ASSERT_EQ(late["ok"], true) << late;
        EXPECT_EQ(late["value"][connector.answer_member], connector.first_account);
        if (!connector.identity.empty()) {
            EXPECT_EQ(seen(run->answer(held_identity))["value"]["id"], "U1");
        }

        // ... and write nothing: the keyring, the caches, the ledger and the pairing are the
        // second sign-in's, which the card shows.
        EXPECT_EQ(state(connector), signed_in);
        const auto card = seen(run->call(next_id_++, connector.key + "_cached_snapshot"));
        EXPECT_EQ(card["value"][connector.answer_member], connector.second_account) << card;
        if (connector.broker) {
            const auto primary = keyring_.lookup({kPageService, "page_token"});
            EXPECT_TRUE(primary && *primary && json::parse(**primary)["page_id"] == "P2");
            EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"),
                      R"({"facebook":"U2"})");
            // Messenger acts as the second account's Page, with its token.
            const auto inbox = seen(run->call(next_id_++, "facebook_messenger_sync_conversations"));
            EXPECT_EQ(inbox["ok"], true) << inbox;
            EXPECT_TRUE(server_.requests_to("/v21.0/P1/conversations").empty());
            const auto read = server_.requests_to("/v21.0/P2/conversations");
            EXPECT_EQ(read.size(), 1u);
            for (const auto& request : read)
                EXPECT_EQ(request.header("Authorization"),
                          std::string("Bearer ") + kSecondPageToken);
        }

        collect_verifiers(secrets);
    }

    brindlecove::testing::expect_no_secret_leaked(
        {.data_dir = data(), .secrets = secrets, .texts = seen_});
}

}  // namespace
