// Stores of the data folder that the folder rule refuses, through the headless driver with the
// real keyring: a store that others could change (made so here with mode 0666), and one the
// user cannot open (another user's 0600 file, or the user's own at 0000), is answered as
// refused, naming the file and the command that puts it right, never read as empty. Each store's
// answer is checked against the same file at 0600 (read as it stands) and, where the store has no
// other meaning for it, missing (read as empty). One loopback TLS server stands in for Brindlecove
// Cloud.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

const brindlecove::platform::SecretEntry kTokens = driver::token_entry("spotify");
constexpr const char* kRefreshTokens = "/api/v1/platform-identities/refresh-tokens";

// How the store's file is left before the driver runs.
enum class StoreMode { Missing, Private, OpenToOthers, Unreadable };

std::string setup_name(StoreMode setup) {
    switch (setup) {
        case StoreMode::Missing:
            return "missing";
        case StoreMode::Private:
            return "0600";
        case StoreMode::OpenToOthers:
            return "0666";
        case StoreMode::Unreadable:
            return "unreadable";
    }
    return "?";
}

class RefusedStores : public driver::KeyringDriverTest {
  protected:
    RefusedStores() : KeyringDriverTest("brindlecove-refused-stores", {kTokens}) {}

    void SetUp() override {
        // Root reads every file whatever its mode: the drivers this test starts do without
        // that, so that a file the user cannot open is one here too.
        if (::geteuid() == 0) {
            ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0), 0);
            ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0), 0);
        }
        KeyringDriverTest::SetUp();
        ASSERT_EQ(::chmod(data().c_str(), 0700), 0);
        // The cloud session every renewal starts from, in the encrypted local store.
        const auto saved = run({driver::call(
            "secure_local_store_save",
            {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-session-rs"})"}})});
        ASSERT_EQ(saved.at(0)["ok"], true) << saved.at(0);
    }

    // The calls in one driver run, each sent once the one before is answered; the answers by
    // id.
    std::map<int, ordered_json> run(const std::vector<json>& calls) {
        driver::Conversation conversation(
            flags(), driver::environment({"SPOTIFY", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH"},
                                         {{"SPOTIFY_CLIENT_ID", "spotify-client"},
                                          {"SPOTIFY_SCOPES", "user-read-email"}}));
        std::map<int, ordered_json> answers;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const int id = static_cast<int>(i);
            answers[id] = conversation.call(id, calls[i]["cmd"].get<std::string>(),
                                            calls[i].value("args", json::object()));
        }
        return answers;
    }

    // Writes `text` as the store's file `name` and gives it the setup's mode.
    void make_store(const std::string& name, const std::string& text, StoreMode setup) {
        const fs::path file = data() / name;
        fs::remove(file);
        if (setup == StoreMode::Missing)
            return;
        std::ofstream(file) << text;
        if (setup == StoreMode::Unreadable) {
            // Another user's private file, as one restored from a backup by someone else; the
            // user's own shut to them where nobody else can be played.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
                ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                // As the driver will be: kept out of it.
                ASSERT_NE(std::system(("cat -- '" + file.string() + "' >/dev/null 2>&1").c_str()),
                          0);
            } else {
                ASSERT_EQ(::chmod(file.c_str(), 0), 0);
            }
            return;
        }
        ASSERT_EQ(::chmod(file.c_str(), setup == StoreMode::Private ? 0600 : 0666), 0);
    }

    // The start of a refused store's message, and the command it ends with.
    static std::pair<std::string, std::string> refusal_of(const fs::path& file, StoreMode setup) {
        const std::string quoted = "'" + file.string() + "'";
        if (setup == StoreMode::OpenToOthers)
            return {"could not use " + quoted + ": other users can write to it",
                    "chmod go-w " + quoted};
        if (::geteuid() == 0)
            return {"could not use " + quoted + ": it belongs to another user", "rm -- " + quoted};
        return {"could not use " + quoted + ": it is yours, but its mode keeps you out",
                "chmod u+rwX " + quoted};
    }

    // The requests the cloud had before the call under test.
    std::size_t asked_before_ = 0;
};

// A store that others could write to answers the refusal, not an empty list, cache or map; the
// same file at 0600 is read, and a missing one reads as empty. The refusal reaches Diagnostics'
// recent errors with the file and why, and the file is left as it was.
TEST_F(RefusedStores, ARefusedStoreIsAnsweredAsRefused) {
    const std::string draft =
        R"([{"id":"mine","platform":"tiktok","payload":{"videoPath":"/v.mp4"},)"
        R"("state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":1}])";
    const std::int64_t now = now_unix();
    const std::string spotify_cache =
        R"({"details":{"userId":"u1","displayName":"Listener","email":null,"avatarUrl":null,)"
        R"("product":null,"followersCount":null,"externalUrl":null,"currentlyPlaying":null,)"
        R"("recentlyPlayed":[],"topTracks":[],"topArtists":[],"savedTracks":[],"playlists":[],)"
        R"("warnings":[],"cachedAtUnix":)" +
        std::to_string(now) + "}}";
    const std::string stale_set =
        R"({"access_token":"BQ-stale-rs","refresh_token":"AQ-stored-rs","expires_at":1000,)"
        R"("scope":"user-read-email"})";

    struct Case {
        std::string store;  // the file in the data folder
        std::string text;
        json call;
        std::vector<StoreMode> setups;
        // What the call answers for each setup but OpenToOthers.
        std::function<void(StoreMode setup, const ordered_json& answer)> usable;
        // The start of the refused call's error message, before the refusal itself (none: the
        // message does not carry it, and the refusal is only in the recent errors).
        std::optional<std::string> refused_prefix;
        std::function<void(const ordered_json& answer)> refused;
    };
    const std::vector<Case> cases = {
        {"publishing_jobs.json",
         draft,
         driver::call("tiktok_publish_list_jobs"),
         {StoreMode::Missing, StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode setup, const ordered_json& answer) {
             ASSERT_EQ(answer["ok"], true) << answer;
             EXPECT_EQ(answer["value"].size(), setup == StoreMode::Missing ? 0u : 1u) << answer;
         },
         "failed to read publish jobs file: ",
         [](const ordered_json&) {}},
        {"spotify_cache.json",
         spotify_cache,
         driver::call("connector_health", {{"connectorId", "spotify"}}),
         {StoreMode::Missing, StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode setup, const ordered_json& answer) {
             ASSERT_EQ(answer["ok"], true) << answer;
             EXPECT_EQ(answer["value"]["cacheState"],
                       setup == StoreMode::Missing ? "empty" : "fresh")
                 << answer;
         },
         "",
         [](const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "StorageUnavailable") << answer;
         }},
        // What the card shows of the cache once its health says there is one.
        {"spotify_cache.json",
         spotify_cache,
         driver::call("spotify_cached_snapshot"),
         {StoreMode::Missing, StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode setup, const ordered_json& answer) {
             ASSERT_EQ(answer["ok"], true) << answer;
             EXPECT_EQ(answer["value"].is_null(), setup == StoreMode::Missing) << answer;
         },
         "",
         [](const ordered_json& answer) { EXPECT_EQ(answer["error"]["kind"], "Other") << answer; }},
        // The Facebook profile's card, outside the connector list, reads its health itself.
        {"facebook_personal_cache.json",
         "{}",
         driver::call("facebook_personal_health"),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode, const ordered_json& answer) { EXPECT_EQ(answer["ok"], true) << answer; },
         "",
         [](const ordered_json& answer) { EXPECT_EQ(answer["error"]["kind"], "Other") << answer; }},
        // The pairing names u1; the workspace holds only another account. Read as no pairing,
        // the renewal would take that account's tokens as this desktop's.
        {"cloud_identity_map.json",
         R"({"spotify":"u1"})",
         driver::call("spotify_refresh_token"),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [this](StoreMode, const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "AuthorizationRequired") << answer;
             EXPECT_NE(answer["error"]["message"].get<std::string>().find(
                           "the cloud does not hold this account yet"),
                       std::string::npos)
                 << answer;
             EXPECT_TRUE(server_.requests_to(kRefreshTokens).empty());
         },
         std::nullopt,
         [this](const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "AuthorizationRequired") << answer;
             EXPECT_NE(answer["error"]["message"].get<std::string>().find(
                           "record of its accounts cannot be used"),
                       std::string::npos)
                 << answer;
             EXPECT_TRUE(server_.requests_to(kRefreshTokens).empty())
                 << "another account's tokens were asked for";
         }},
        // The pull, which tells whose state a connector holds by its cache where there is no
        // pairing, answers a cache that cannot be used before it asks the cloud for anything.
        {"spotify_cache.json",
         spotify_cache,
         driver::call("cloud_pull_identities"),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode, const ordered_json& answer) { EXPECT_EQ(answer["ok"], true) << answer; },
         std::nullopt,
         [this](const ordered_json& answer) {
             EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
                 "could not use '" + (data() / "spotify_cache.json").string() + "'"))
                 << answer;
             EXPECT_EQ(server_.request_count(), asked_before_) << "the cloud was asked";
         }},
        // The throttle of the readers of Spotify for Artists pages: a read an hour ago holds the
        // next one back for six hours; read as empty, a refused store would skip the limit.
        {"spotify_listener_reads.json",
         fmt::format(R"({{"abc":{}}})", now_unix() - 3600),
         driver::call("spotify_read_monthly_listeners",
                      {{"artistId", "abc"}, {"manualRefresh", false}}),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode, const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "RateLimited") << answer;
         },
         "",
         [this](const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "Other") << answer;
             EXPECT_EQ(server_.request_count(), asked_before_) << "the page was read";
         }},
        {"spotify_artist_harvests.json",
         fmt::format(R"({{"Artist 1":{}}})", now_unix() - 3600),
         driver::call("spotify_artist_harvest",
                      {{"identityId", "Artist 1"}, {"manualRefresh", false}}),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode, const ordered_json& answer) {
             EXPECT_EQ(answer["error"]["kind"], "RateLimited") << answer;
         },
         "",
         [](const ordered_json& answer) { EXPECT_EQ(answer["error"]["kind"], "Other") << answer; }},
        // The pull, which keeps or replaces a set by its pairing, answers the refused map too.
        {"cloud_identity_map.json",
         R"({"spotify":"u1"})",
         driver::call("cloud_pull_identities"),
         {StoreMode::Private, StoreMode::OpenToOthers, StoreMode::Unreadable},
         [](StoreMode, const ordered_json& answer) { EXPECT_EQ(answer["ok"], true) << answer; },
         std::nullopt,
         [this](const ordered_json& answer) {
             EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
                 "could not use '" + (data() / "cloud_identity_map.json").string() + "'"))
                 << answer;
         }},
    };

    server_.on("GET", "/api/v1/workspaces", CannedResponse{.body = R"([{"id":"ws-1"}])"});
    server_.on(
        "GET", "/api/v1/workspaces/ws-1/platform-identities",
        CannedResponse{.body = R"([{"provider":"spotify","providerAccountId":"someone-else"}])"});
    server_.on("POST", kRefreshTokens,
               CannedResponse{.body = R"({"tokens":[{"tokenKind":"access","token":"BQ-theirs",)"
                                      R"("expiresAtIso":"2099-01-01T00:00:00Z"}]})"});
    for (const Case& c : cases) {
        for (const StoreMode setup : c.setups) {
            SCOPED_TRACE(c.store + " " + setup_name(setup));
            ASSERT_TRUE(keyring_.store(kTokens, stale_set));
            make_store(c.store, c.text, setup);
            asked_before_ = server_.request_count();
            const auto answers = run({c.call, driver::call("connector_diagnostics")});
            const ordered_json& answer = answers.at(0);
            const fs::path file = data() / c.store;
            if (setup == StoreMode::Missing || setup == StoreMode::Private) {
                c.usable(setup, answer);
                continue;
            }
            const auto [refusal, command] = refusal_of(file, setup);
            EXPECT_EQ(answer["ok"], false) << answer;
            if (answer["ok"] != false)
                continue;
            if (c.refused_prefix) {
                const std::string message = answer["error"]["message"].get<std::string>();
                EXPECT_TRUE(message.starts_with(*c.refused_prefix + refusal)) << answer;
                EXPECT_TRUE(message.ends_with("\n" + command)) << answer;
            }
            c.refused(answer);
            bool in_recent_errors = false;
            for (const auto& entry : answers.at(1)["value"]["recentErrors"])
                in_recent_errors |= entry["message"].get<std::string>().starts_with(refusal);
            EXPECT_TRUE(in_recent_errors) << answers.at(1)["value"]["recentErrors"];
            // Nothing was renewed or stored in place of the person's set.
            EXPECT_EQ(keyring_.lookup(kTokens).value_or(std::nullopt), stale_set);
            if (setup == StoreMode::Unreadable && ::geteuid() != 0) {
                ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
            }
            EXPECT_EQ(driver::read_file(file), c.text) << "the refused store changed";
        }
        fs::remove(data() / c.store);
    }
}

}  // namespace
