/*
 * Gives each test its own secret store, temporary directory, clock and server, and installs the
 * store and directory as the runtime services for as long as the test runs. A test seeds tokens
 * and canned answers, passes `dir_`, `http_` and `clock_` to the code under test, then inspects
 * the recorded requests, the files and the stored tokens. The services and `stored_tokens` share
 * one secret backend, so a deletion by the code under test shows up at once. The app settings
 * travel through environment variables, which belong to the whole process and therefore have to be
 * removed after each test.
 */
#pragma once

// What the Facebook profile unit tests share: an in-memory secret store, a data directory, a
// fake clock and one loopback TLS server standing in for graph.facebook.com, with the settings
// of a configured build.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook_personal::testing {

inline constexpr std::int64_t kNow = 2'000'000'000;  // later than the real clock for years
inline constexpr std::int64_t kWindow = 259'200;
inline constexpr const char* kService = "com.brindlecove.desktop.facebook_personal";
inline constexpr const char* kMe = "/v21.0/me";
inline constexpr const char* kPermissions = "/v21.0/me/permissions";
inline constexpr const char* kPosts = "/v21.0/me/posts";
inline constexpr const char* kPhotos = "/v21.0/me/photos";
inline constexpr const char* kVideos = "/v21.0/me/videos";
inline constexpr const char* kExchange = "/v21.0/oauth/access_token";

inline constexpr const char* kAllGranted =
    R"({"data":[{"permission":"public_profile","status":"granted"},)"
    R"({"permission":"user_posts","status":"granted"},)"
    R"({"permission":"user_photos","status":"granted"},)"
    R"({"permission":"user_videos","status":"granted"}]})";

class FacebookPersonalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = secrets_, .data_dir = dir_.path()});
        ::setenv("FACEBOOK_PERSONAL_APP_ID", "app-1", 1);
        ::setenv("FACEBOOK_PERSONAL_APP_SECRET", "app-secret-1", 1);
        ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "http://localhost:53685/callback", 1);
    }
    void TearDown() override {
        // The services go before the members are destroyed: `dir_` is declared after `services_`,
        // so it would otherwise disappear first.
        services_.reset();
        // The list is longer than what SetUp sets, because a test may add the port or the TLS
        // paths and they would leak into the next one.
        for (const char* name :
             {"FACEBOOK_PERSONAL_APP_ID", "FACEBOOK_PERSONAL_APP_SECRET",
              "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT",
              "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH"})
            ::unsetenv(name);
    }

    void store_tokens(std::int64_t expires_at, const std::string& token = "tok") {
        secrets_->put(kService, "oauth_tokens",
                      nlohmann::ordered_json{
                          {"access_token", token}, {"expires_at", expires_at}, {"scope", "s"}}
                          .dump());
    }
    std::optional<nlohmann::json> stored_tokens() const {
        auto stored = secrets_->get(kService, "oauth_tokens");
        if (!stored)
            return std::nullopt;
        return nlohmann::json::parse(*stored);
    }
    // The user U1 with every content permission granted; lists empty unless a test serves them.
    void serve_user(const std::string& id = "U1") {
        // The id is spliced into the JSON unescaped, so it must hold no quotes or backslashes.
        // Tests call `on` again for one of these paths to replace its answer.
        server_.on("GET", kMe, {.body = R"({"id":")" + id + R"(","name":"Ann"})"});
        server_.on("GET", kPermissions, {.body = kAllGranted});
        for (const char* path : {kPosts, kPhotos, kVideos})
            server_.on("GET", path, {.body = R"({"data":[]})"});
    }

    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    brindlecove::testing::TempDir dir_{"brindlecove-facebook-personal"};
    brindlecove::testing::FakeServer server_;
    brindlecove::testing::FakeClock clock_{kNow};
    // Initialised from `server_`, so it has to stay declared after it.
    support::http::ClientFactory http_ = server_.client_factory();
};

}  // namespace brindlecove::connectors::facebook_personal::testing
