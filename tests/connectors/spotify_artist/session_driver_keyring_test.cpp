// The Spotify for Artists sign-in, status and disconnect end to end through the headless driver:
// the real keyring of the private session, a real web view on the session's X display, and one
// loopback TLS server standing in for artists.spotify.com behind the driver's routing. The
// web views' cookie store lives in the driver's memory, so each test keeps one driver open.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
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

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using nlohmann::json;
using namespace std::chrono_literals;
using brindlecove::testing::close_window_titled;

constexpr const char* kService = "com.brindlecove.desktop.spotify_artist_session";
constexpr const char* kLoginTitle = "Sign in to Spotify for Artists";
// The session cookies the fake site hands out: none may reach a log, an answer or a file.
constexpr const char* kValueA = "AQB-sp-dc-artist-a-61c0";
constexpr const char* kValueB = "AQB-sp-dc-artist-b-93f2";
constexpr const char* kExpires = "Wed, 21 Oct 2037 07:28:00 GMT";

class ArtistSessionDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs the X display of a headless session";
        clear_items();
        fs::create_directories(data());
        // Until the artist signs in (the test sets the session to hand out), the site shows
        // its sign-in page, whatever cookies come with the request; that page reloads itself
        // every second, so a sign-in window sees the generation soon after it is handed out.
        server_.on("GET", "/", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex_);
            CannedResponse answer{
                .body = session_value_ ? std::string("<!doctype html><title>Spotify for Artists"
                                                     "</title><h1>Welcome back</h1>")
                                       : std::string("<!doctype html><meta http-equiv=\"refresh\" "
                                                     "content=\"1\"><title>Spotify for Artists"
                                                     "</title><h1>Log in to Spotify for Artists"
                                                     "</h1><p>Email or username</p>"),
                .content_type = "text/html"};
            if (session_value_) {
                answer.headers.emplace_back("Set-Cookie",
                                            std::string("sp_dc=") + *session_value_ +
                                                "; Domain=.spotify.com; Path=/; Secure; HttpOnly; "
                                                "SameSite=Lax; Expires=" +
                                                kExpires);
            }
            answer.headers.emplace_back("Set-Cookie", "sp_landing=1; Path=/; Secure");
            return answer;
        });
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        // A sign-in still waiting (a failed test) ends with its window.
        for (int i = 0; i < 10 && close_window_titled(kLoginTitle); ++i)
            std::this_thread::sleep_for(200ms);
        session_.reset();
        clear_items();
        std::vector<fs::path> folders = {data(), dir_.path() / "config"};
        for (const char* folder : {std::getenv("XDG_CACHE_HOME"), std::getenv("XDG_DATA_HOME"),
                                   std::getenv("XDG_CONFIG_HOME")}) {
            if (folder != nullptr)
                folders.emplace_back(folder);
        }
        brindlecove::testing::expect_no_secret_leaked({.data_dir = data(),
                                                       .secrets = {kValueA, kValueB},
                                                       .texts = seen_,
                                                       .folders = folders});
    }
    void clear_items() {
        for (const char* account : {"artist1", "a", "b"})
            (void)keyring_.clear({kService, account});
    }
    fs::path data() const { return dir_.path() / "data"; }

    void start(std::map<std::string, std::string> env = {}) {
        env.emplace("BRINDLECOVE_LOG", "debug");
        session_.emplace(
            driver::route_to(server_, {"--data-dir", data().string(), "--config-dir",
                                       (dir_.path() / "config").string()}),
            driver::environment({"BCV_DEBUG_COOKIES", "BRINDLECOVE_LOG", "BRINDLECOVE_ENV_PATH"},
                                env));
    }

    int send(const std::string& command, json args) {
        const int id = next_id_++;
        session_->send(id, command, std::move(args));
        return id;
    }
    // The answer line of whichever of `ids` answers first (answers of other calls are kept for
    // later), waiting at most `limit`; nothing when none came.
    std::optional<json> first_answer(const std::vector<int>& ids, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (int id : ids) {
                if (auto it = answers_.find(id); it != answers_.end()) {
                    json found = std::move(it->second);
                    answers_.erase(it);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() >= until)
                return std::nullopt;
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
    }
    json answer(int id, std::chrono::milliseconds limit = 20s) {
        auto found = first_answer({id}, limit);
        if (!found) {
            ADD_FAILURE() << "call " << id << " gave no answer in time";
            return json::object();
        }
        return std::move(*found);
    }
    // Sends one call and answers its answer line, waiting at most `limit`.
    json call(const std::string& command, json args, std::chrono::milliseconds limit = 20s) {
        return answer(send(command, std::move(args)), limit);
    }
    // Waits until the display shows `count` sign-in windows, at most `limit`.
    bool sign_in_windows(int count, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (brindlecove::testing::count_windows_titled(kLoginTitle) != count) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    std::optional<json> stored(const char* account) {
        auto item = keyring_.lookup({kService, account});
        EXPECT_TRUE(item);
        if (!item || !*item)
            return std::nullopt;
        return json::parse(**item);
    }

    // Whether a request for the site's root carried a cookie holding `value`.
    bool root_saw(const std::string& value) const {
        for (const auto& request : server_.requests_to("/")) {
            if (request.header("Cookie").value_or("").find(value) != std::string::npos)
                return true;
        }
        return false;
    }

    void serve_session(std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        session_value_ = std::move(value);
    }

    driver::TempDir dir_{"brindlecove-artist-session-e2e"};
    FakeServer server_;
    std::mutex mutex_;
    std::optional<std::string> session_value_;
    std::optional<driver::Session> session_;
    int next_id_ = 0;
    std::map<int, json> answers_;
    std::vector<std::string> seen_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
};

TEST_F(ArtistSessionDriver, WithoutConsentNothingOpensAndTheSiteSeesNothing) {
    start();
    const json answer =
        call("spotify_artist_session_login", {{"identityId", "Artist 1"}, {"consented", false}});
    EXPECT_EQ(answer["error"],
              (json{{"kind", "ConsentRequired"},
                    {"message",
                     "Connecting a Spotify for Artists account requires the artist to see and "
                     "accept the consent screen first."}}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ArtistSessionDriver, SignInStoresTheSiteSessionAndClosesItsWindow) {
    serve_session(kValueA);
    start({{"BCV_DEBUG_COOKIES", "1"}});
    const json answer =
        call("spotify_artist_session_login", {{"identityId", "Artist 1"}, {"consented", true}});
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"]["state"], "connected");
    const std::string captured = answer["value"]["capturedAtIso"];
    EXPECT_TRUE(captured.ends_with("+00:00")) << captured;

    const auto item = stored("artist1");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["identity_id"], "Artist 1");
    EXPECT_EQ((*item)["captured_at_iso"], captured);
    const std::string session = std::string("sp_dc=") + kValueA +
                                "; HttpOnly; SameSite=Lax; Secure; Path=/; Domain=spotify.com; "
                                "Expires=" +
                                kExpires;
    EXPECT_NE(std::find((*item)["cookies"].begin(), (*item)["cookies"].end(), session),
              (*item)["cookies"].end())
        << *item;
    EXPECT_FALSE(close_window_titled(kLoginTitle)) << "the sign-in window is still open";

    const json status = call("spotify_artist_session_status", {{"identityId", "ARTIST!1"}});
    EXPECT_EQ(status["value"], (json{{"state", "connected"}, {"capturedAtIso", captured}}));

    session_->finish();
    const std::string logs = driver::log_text(data());
    EXPECT_NE(logs.find("artist-session: for_url="), std::string::npos);
    EXPECT_NE(logs.find("sp_dc(spotify)"), std::string::npos);
    EXPECT_NE(logs.find("sp_landing(spotify)"), std::string::npos);
}

TEST_F(ArtistSessionDriver, ClosingTheWindowCancelsAndStoresNothing) {
    serve_session(std::nullopt);
    start();
    const int id = next_id_++;
    session_->send(id, "spotify_artist_session_login", {{"identityId", "a"}, {"consented", true}});
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        std::this_thread::sleep_for(100ms);
        closed = !server_.requests_to("/").empty() && close_window_titled(kLoginTitle);
    }
    ASSERT_TRUE(closed) << "no sign-in window appeared";
    const auto began = std::chrono::steady_clock::now();
    std::optional<json> answer;
    while (!answer && std::chrono::steady_clock::now() - began < 10s) {
        if (auto line = session_->read_line(100ms)) {
            auto object = json::parse(*line, nullptr, false);
            if (object.is_object() && object.value("id", -1) == id)
                answer = object;
        }
    }
    ASSERT_TRUE(answer);
    seen_.push_back(answer->dump());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ((*answer)["error"]["kind"], "Cancelled") << *answer;
    EXPECT_EQ((*answer)["error"]["message"],
              "Sign-in was closed before it finished. No Spotify session was captured.");
    EXPECT_FALSE(stored("a"));
}

TEST_F(ArtistSessionDriver, DisconnectForgetsTheSessionAndAnotherIdentityStartsClean) {
    serve_session(kValueA);
    start();
    ASSERT_EQ(
        call("spotify_artist_session_login", {{"identityId", "a"}, {"consented", true}})["ok"],
        true);
    ASSERT_TRUE(stored("a"));

    // Another identity never takes over a's session: its sign-in reaches the site without it.
    serve_session(kValueB);
    const json b = call("spotify_artist_session_login", {{"identityId", "b"}, {"consented", true}});
    ASSERT_EQ(b["ok"], true) << b;
    const auto item = stored("b");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->dump().find(kValueA), std::string::npos) << *item;
    EXPECT_NE(item->dump().find(kValueB), std::string::npos) << *item;
    const std::size_t before_b = server_.requests_to("/").size();
    EXPECT_GE(before_b, 2u);

    // Disconnect removes the item; no store holds b's cookies any more.
    const json gone = call("spotify_artist_session_disconnect", {{"identityId", "b"}});
    EXPECT_EQ(gone["ok"], true) << gone;
    EXPECT_FALSE(stored("b"));
    EXPECT_EQ(call("spotify_artist_session_status", {{"identityId", "b"}})["value"],
              (json{{"state", "notConnected"}, {"capturedAtIso", nullptr}}));

    serve_session(std::nullopt);
    const int id = next_id_++;
    session_->send(id, "spotify_artist_session_login", {{"identityId", "b"}, {"consented", true}});
    for (int i = 0; i < 100 && server_.requests_to("/").size() <= before_b + 0; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        closed = close_window_titled(kLoginTitle);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(root_saw(kValueB)) << "the site saw the disconnected session";
    EXPECT_FALSE(stored("b"));
}

// The cookies of a request's Cookie header; none without the header.
std::string cookie_header(const RecordedRequest& request) {
    return request.header("Cookie").value_or("");
}

// A stored session that the site no longer accepts (the artist signed out elsewhere) but whose
// dates lie ahead: after a restart, its sign-in shows the site as to someone never signed in,
// sends no cookie, waits for the artist and stores only the new session.
TEST_F(ArtistSessionDriver, ASignInAfterARestartSendsNoCookieAndStoresTheNewSession) {
    serve_session(kValueA);
    start();
    ASSERT_EQ(
        call("spotify_artist_session_login", {{"identityId", "a"}, {"consented", true}})["ok"],
        true);
    ASSERT_TRUE(stored("a"));
    session_->finish();  // a driver that showed windows ends with the toolkit's leaks
    session_.reset();
    answers_.clear();

    serve_session(std::nullopt);  // the site refuses the stored session
    const std::size_t before = server_.requests_to("/").size();
    start();
    const int id = send("spotify_artist_session_login", {{"identityId", "a"}, {"consented", true}});
    ASSERT_TRUE(sign_in_windows(1));
    for (int i = 0; i < 100 && server_.requests_to("/").size() < before + 2; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(first_answer({id}, 2s)) << "the sign-in connected without the artist";
    auto shown = server_.requests_to("/");
    ASSERT_GE(shown.size(), before + 2) << "the sign-in page did not load";
    for (std::size_t i = before; i < shown.size(); ++i)
        EXPECT_EQ(cookie_header(shown[i]).find("sp_dc"), std::string::npos)
            << cookie_header(shown[i]);
    EXPECT_FALSE(shown[before].header("Cookie")) << cookie_header(shown[before]);

    serve_session(kValueB);  // the artist signs in
    json signed_in = answer(id);
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    EXPECT_EQ(signed_in["value"]["state"], "connected");
    const auto item = stored("a");
    ASSERT_TRUE(item);
    EXPECT_NE(item->dump().find(kValueB), std::string::npos) << *item;
    EXPECT_EQ(item->dump().find(kValueA), std::string::npos) << *item;
    shown = server_.requests_to("/");
    for (std::size_t i = before; i < shown.size(); ++i)
        EXPECT_EQ(cookie_header(shown[i]).find(kValueA), std::string::npos)
            << "the site saw the old session after the restart";
    EXPECT_TRUE(sign_in_windows(0));
}

// Two identities' sign-ins at once: two windows; closing one cancels its own call alone, and
// the other connects with the generation its window was handed.
TEST_F(ArtistSessionDriver, TwoSignInsRunAtOnceEachInItsOwnWindow) {
    serve_session(std::nullopt);
    start();
    const int a = send("spotify_artist_session_login", {{"identityId", "a"}, {"consented", true}});
    const int b = send("spotify_artist_session_login", {{"identityId", "b"}, {"consented", true}});
    ASSERT_TRUE(sign_in_windows(2)) << "the sign-ins did not open two windows";

    ASSERT_TRUE(close_window_titled(kLoginTitle));
    const auto cancelled = first_answer({a, b}, 5s);
    ASSERT_TRUE(cancelled) << "closing a window answered no call";
    EXPECT_EQ((*cancelled)["error"]["kind"], "Cancelled") << *cancelled;
    const int closed = (*cancelled)["id"].get<int>();
    const int open = closed == a ? b : a;
    EXPECT_FALSE(first_answer({open}, 1s)) << "the other sign-in ended with the closed window";
    EXPECT_TRUE(sign_in_windows(1));

    serve_session(kValueB);
    json connected = answer(open);
    ASSERT_EQ(connected["ok"], true) << connected;
    const char* open_account = open == a ? "a" : "b";
    const char* closed_account = open == a ? "b" : "a";
    const auto item = stored(open_account);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["identity_id"], open_account);
    EXPECT_NE(item->dump().find(kValueB), std::string::npos) << *item;
    EXPECT_FALSE(stored(closed_account));
    EXPECT_TRUE(sign_in_windows(0));
}

}  // namespace
