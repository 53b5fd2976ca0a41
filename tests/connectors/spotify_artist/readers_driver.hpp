#pragma once

// The fixture of the Spotify for Artists readers' end-to-end tests through the headless driver:
// the real keyring of the private session holding a stored artist session, real web views on
// the session's X display, and one loopback TLS server standing in for artists.spotify.com,
// api.spotify.com, open.spotify.com and a foreign host behind the driver's routing (told apart
// by Host). Every test ends with the secrets scan.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/spotify_artist/close_window.hpp"
#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/secrets_scan.hpp"

namespace brindlecove::testing::spotify_artist_readers {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kService = "com.brindlecove.desktop.spotify_artist_session";
inline constexpr const char* kSessionValue = "AQB-sp-dc-readers-7d41";
inline constexpr const char* kKeyValue = "sp-key-readers-20e9";
inline constexpr const char* kOtherSession = "AQB-sp-dc-other-artist-c4a8";
inline constexpr const char* kSiteSet = "sp-t-site-set-77b0";
inline constexpr const char* kFourthSession = "AQB-sp-dc-fourth-artist-e15b";
inline constexpr const char* kFourthKey = "sp-key-fourth-artist-3f6a";
inline constexpr const char* kFifthSession = "AQB-sp-dc-fifth-artist-58d2";
// The identities' keyring accounts.
inline constexpr const char* kAccounts[] = {"artist1", "artist2", "artist3",
                                            "artist4", "artist5", "artist6"};
inline constexpr const char* kLoginTitle = "Sign in to Spotify for Artists";
// What the capture page sends and is answered: each must come out masked.
inline constexpr const char* kBearer = "bearer-secret-5b1c93";
inline constexpr const char* kCsrf = "csrf-secret-0a7e44";
inline constexpr const char* kQueryToken = "query-token-8c2f10";
inline constexpr const char* kBodyToken = "body-token-91d3aa";
// What the capture page asks for once the capture has relayed its request.
inline constexpr const char* kRelayedPath = "/relayed";
inline constexpr const char* kCaptureTitle = "Brindlecove, Spotify for Artists capture (dev only)";

inline std::string host_of(const RecordedRequest& request) {
    return request.header("Host").value_or("");
}

inline CannedResponse html(std::string body) {
    return {.body = "<!doctype html><html><body>" + std::move(body) + "</body></html>",
            .content_type = "text/html"};
}

class ReadersDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs the X display of a headless session";
        for (const char* account : kAccounts)
            (void)keyring_.clear({kService, account});
        fs::create_directories(data());
        fs::create_directories(resources() / "resources");
        store_session();

        // Lines of their own, whether or not the hidden view lays the page out.
        server_.on("GET", "/c/overview", [](const RecordedRequest&) {
            return html(
                "<pre>Overview\n12,345\nMonthly Listeners\nTop songs\nFirst song\n"
                "Second song\nStreams</pre>");
        });
        server_.on("GET", "/c/gone",
                   CannedResponse{.status = 302,
                                  .headers = {{"Location", "https://accounts.spotify.com/login"}}});
        server_.on("GET", "/login", [](const RecordedRequest&) { return html("Log in"); });
        server_.on("GET", "/api/total", CannedResponse{.body = R"({"data":{"total":42}})"});
        server_.on("GET", "/api/refused", CannedResponse{.status = 403, .body = "{}"});
        server_.on("GET", "/artist/abc", [](const RecordedRequest&) {
            return html(
                "<h1>Artist</h1><p>12,345,678</p><p>monthly listeners</p>"
                "<p>#57 in the world</p>");
        });
        server_.on("GET", "/artist/missing", CannedResponse{.status = 404});
        // Once the capture's script has relayed the answer of /api/me (it is relayed in the
        // document's title), the page asks for kRelayedPath: a test waits for that request, not
        // for a while. A page without the capture's script gives up after a few seconds.
        server_.on("GET", "/", [](const RecordedRequest&) {
            return html(std::string("<p>Capture</p><script>fetch('/api/me?access_token=") +
                        kQueryToken + "&code=42', {headers: {'Authorization': 'Bearer " + kBearer +
                        "', 'X-CSRF-Token': '" + kCsrf +
                        "'}}).then(function () {"
                        "  var tries = 0;"
                        "  var relayed = function () {"
                        "    if (document.title.indexOf('/api/me') >= 0) fetch('" +
                        kRelayedPath +
                        "');"
                        "    else if (++tries < 500) setTimeout(relayed, 10);"
                        "  };"
                        "  relayed();"
                        "});</script>");
        });
        server_.on("GET", kRelayedPath, CannedResponse{.body = "{}"});
        server_.on("GET", "/api/me", [](const RecordedRequest&) {
            return CannedResponse{.body = std::string(R"({"name":"Artist","accessToken":")") +
                                          kBodyToken + "\"}"};
        });
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        // A sign-in still waiting (a failed test) ends with its window.
        for (int i = 0; i < 10 && brindlecove::testing::close_window_titled(kLoginTitle); ++i)
            std::this_thread::sleep_for(200ms);
        session_.reset();
        for (const char* account : kAccounts)
            (void)keyring_.clear({kService, account});
        std::vector<fs::path> folders = {data(), dir_.path() / "config"};
        for (const char* folder : {std::getenv("XDG_CACHE_HOME"), std::getenv("XDG_DATA_HOME"),
                                   std::getenv("XDG_CONFIG_HOME")}) {
            if (folder != nullptr)
                folders.emplace_back(folder);
        }
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kSessionValue, kKeyValue, kOtherSession, kSiteSet, kFourthSession,
                         kFourthKey, kFifthSession, kBearer, kCsrf, kQueryToken, kBodyToken},
             .texts = seen_,
             .folders = folders});
    }
    // The stored session of the identity "Artist 1" (keyring account "artist1").
    void store_session() {
        const std::string expires =
            "; Domain=spotify.com; Path=/; Secure; Expires=Wed, 21 Oct 2037 07:28:00 GMT";
        const json session = {{"identity_id", "Artist 1"},
                              {"cookies",
                               {std::string("sp_dc=") + kSessionValue + expires,
                                std::string("sp_key=") + kKeyValue + expires}},
                              {"captured_at_iso", "2026-12-01T00:00:00+00:00"}};
        ASSERT_TRUE(keyring_.store({kService, "artist1"}, session.dump()));
    }
    fs::path data() const { return dir_.path() / "data"; }
    fs::path resources() const { return dir_.path() / "app"; }

    void write_mapping(const json& metrics) {
        std::ofstream(resources() / "resources" / "s4a-metrics.json")
            << json{{"version", 1}, {"metrics", metrics}}.dump();
    }

    void start(std::map<std::string, std::string> env = {}) {
        env.emplace("BRINDLECOVE_LOG", "debug");
        session_.emplace(driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                                    (dir_.path() / "config").string(),
                                                    "--resource-dir", resources().string()}),
                         driver::environment(
                             {"BCV_S4A_CAPTURE", "BRINDLECOVE_LOG", "BRINDLECOVE_ENV_PATH"}, env));
    }
    int send(const std::string& command, json args) {
        const int id = next_id_++;
        session_->send(id, command, std::move(args));
        return id;
    }
    // The answer line of call `id`, waiting at most `limit`; answers of other calls that come
    // first are kept for later.
    json answer(int id, std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!answers_.contains(id) && std::chrono::steady_clock::now() < until) {
            auto line = session_->read_line(100ms);
            if (!line)
                continue;
            auto object = json::parse(*line, nullptr, false);
            if (object.is_object() && object["id"].is_number_integer()) {
                seen_.push_back(*line);
                const int answered = object["id"].get<int>();
                answers_[answered] = std::move(object);
            }
        }
        auto it = answers_.find(id);
        if (it == answers_.end()) {
            ADD_FAILURE() << "call " << id << " gave no answer in time";
            return json::object();
        }
        json found = std::move(it->second);
        answers_.erase(it);
        return found;
    }
    json call(const std::string& command, json args) {
        return answer(send(command, std::move(args)));
    }

    std::vector<RecordedRequest> to_host(const std::string& host) const {
        std::vector<RecordedRequest> out;
        for (const auto& request : server_.requests()) {
            if (host_of(request) == host)
                out.push_back(request);
        }
        return out;
    }
    json harvest_store() const {
        return json::parse(driver::read_file(data() / "spotify_artist_harvests.json"), nullptr,
                           false);
    }

    driver::TempDir dir_{"brindlecove-artist-readers-e2e"};
    FakeServer server_;
    std::optional<driver::Session> session_;
    int next_id_ = 0;
    std::map<int, json> answers_;
    std::vector<std::string> seen_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
};

inline json metric(std::string key, std::string kind, std::string url, std::string from,
                   std::optional<std::string> from_kind = std::nullopt) {
    json out{{"key", key}, {"kind", kind}, {"url", url}, {"from", from}};
    if (from_kind)
        out["from_kind"] = *from_kind;
    return out;
}

}  // namespace brindlecove::testing::spotify_artist_readers
