#pragma once

// The fixture of TikTok publishing's end-to-end tests through the headless driver: the real
// keyring of the private session holding a token set with the publishing scopes, sparse video
// files, and one loopback TLS server standing in for open.tiktokapis.com and TikTok's upload
// host under their real names. `run` saves and starts jobs and follows the progress events the
// driver prints; the jobs file is read back at the end; every test ends with the secrets scan.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace brindlecove::testing::tiktok_publish {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using nlohmann::json;
using nlohmann::ordered_json;

inline const platform::SecretEntry kTokens = driver::token_entry("tiktok");
inline constexpr const char* kCreatorInfo = "/v2/post/publish/creator_info/query/";
inline constexpr const char* kDraftInit = "/v2/post/publish/inbox/video/init/";
inline constexpr const char* kDirectInit = "/v2/post/publish/video/init/";
inline constexpr const char* kStatus = "/v2/post/publish/status/fetch/";
inline constexpr const char* kUpload = "/upload/";
inline constexpr const char* kAccessToken = "act.publish-access-7d2";
inline constexpr const char* kRefreshToken = "rft.publish-refresh-41c";
inline constexpr const char* kClientSecret = "tt-client-secret-publish-5c1";
inline constexpr const char* kCloudSession = "cloud-session-publish-e27";
inline constexpr std::uint64_t kTotal = 26'214'400;

inline std::string ok(const std::string& data) {
    return R"({"data":)" + data + R"(,"error":{"code":"ok","message":""}})";
}

inline std::string init_answer(const std::string& upload_url) {
    return ok(json{{"publish_id", "pub-1"}, {"upload_url", upload_url}}.dump());
}

class TikTokPublishDriver : public driver::KeyringDriverTest {
  protected:
    TikTokPublishDriver() : KeyringDriverTest("brindlecove-tiktok-publish-e2e", {kTokens}) {}

    void SetUp() override {
        KeyringDriverTest::SetUp();
        store_scope("user.info.basic,video.list,video.upload,video.publish");
    }
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kAccessToken, kRefreshToken, kClientSecret, kCloudSession},
             .texts = seen_});
    }
    // A set with `scope` that expires `expires_in` seconds from now (gone by: before now).
    void store_scope(const std::string& scope, std::int64_t expires_in = 3600) {
        const auto expires_at = driver::now_unix() + expires_in;
        ASSERT_TRUE(keyring_.store(kTokens, ordered_json{{"access_token", kAccessToken},
                                                         {"refresh_token", kRefreshToken},
                                                         {"expires_at", expires_at},
                                                         {"scope", scope}}
                                                .dump()));
    }

    std::vector<std::string> env() const {
        std::map<std::string, std::string> set = {{"BRINDLECOVE_LOG", "trace"},
                                                  {"TIKTOK_CLIENT_KEY", "ck-1"}};
        if (!client_secret_.empty()) {
            // The settings then load whole, with files standing for the callback's TLS pair.
            set.emplace("TIKTOK_CLIENT_SECRET", client_secret_);
            for (const char* name : {"CERT", "KEY"}) {
                const fs::path file = dir_.path() / (std::string(name) + ".pem");
                std::ofstream(file) << name;
                set.emplace(std::string("TIKTOK_OAUTH_TLS_") + name + "_PATH", file.string());
            }
        }
        return driver::environment({"TIKTOK", "CLOUD_API_URL", "BRINDLECOVE_ENV_PATH"}, set);
    }
    // A sparse video file of `size` bytes.
    std::string video(std::uint64_t size, const std::string& name = "clip.mp4") {
        const fs::path path = dir_.path() / name;
        { std::ofstream create(path, std::ios::binary); }
        fs::resize_file(path, size);
        return path.string();
    }
    static json direct_draft(const std::string& path) {
        return {
            {"videoPath", path},          {"caption", "First post"}, {"privacyLevel", "SELF_ONLY"},
            {"allowComment", true},       {"allowDuet", false},      {"allowStitch", true},
            {"discloseCommercial", true}, {"brandOrganic", true},    {"brandContent", false}};
    }

    struct Run {
        std::map<int, ordered_json> answers;
        std::vector<ordered_json> events;  // payloads, in order
        std::vector<std::string> names;    // event names, in order
    };
    // One driver run over `calls`, numbered 0, 1, …, kept open until every call is answered
    // and `runs` publish runs have written their final state.
    Run run(const std::vector<json>& calls, std::size_t runs = 0) {
        driver::Session session(flags(), env());
        for (std::size_t i = 0; i < calls.size(); ++i)
            session.send(static_cast<int>(i), calls[i]["cmd"], calls[i]["args"]);
        Run result;
        std::size_t ended = 0;
        while (result.answers.size() < calls.size() || ended < runs) {
            auto line = session.read_line(std::chrono::seconds(30));
            if (!line) {
                ADD_FAILURE() << "the driver went quiet: " << ::testing::PrintToString(seen_);
                break;
            }
            seen_.push_back(*line);
            auto object = ordered_json::parse(*line, nullptr, false);
            if (!object.is_object())
                continue;
            if (object.contains("id")) {
                result.answers[object["id"].get<int>()] = object;
            } else if (object.contains("event") &&
                       object["event"].get<std::string>().starts_with("tiktok_")) {
                result.names.push_back(object["event"]);
                result.events.push_back(object["payload"]);
                const auto status = object["payload"]["state"]["status"];
                ended += status == "published" || status == "failed" || status == "cancelled";
            }
        }
        EXPECT_TRUE(session.finish());
        return result;
    }
    static std::vector<std::string> states(const Run& r) {
        std::vector<std::string> out;
        for (const auto& event : r.events)
            out.push_back(event["state"].dump());
        return out;
    }
    ordered_json stored_job(const std::string& id) {
        const auto text = driver::read_file(data() / "publishing_jobs.json");
        for (const auto& job : ordered_json::parse(text))
            if (job["id"] == id)
                return job;
        return nullptr;
    }

    std::vector<std::string> seen_;
    std::string client_secret_;  // none unless a test sets it
};

}  // namespace brindlecove::testing::tiktok_publish
