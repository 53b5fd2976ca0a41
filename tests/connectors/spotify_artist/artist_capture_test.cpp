/*
 * Checks a capture that records what a web window reports through its title, removes secrets from
 * each record and writes the rest to a private JSON file. The first tests call the redaction,
 * naming and serializing functions directly; the fixture then runs whole captures against fake
 * windows, an in-memory keyring and a fixed clock. A capture goes from the environment switch to
 * the stored session, then to a cookie store and a window, and ends when the window closes or the
 * time limit is reached. The fixture arms the switch and plants one session before each test,
 * because without either a capture is refused.
 */
#include "connectors/spotify_artist/artist_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "connectors/spotify_artist/artist_capture_live.hpp"
#include "connectors/spotify_artist/commands.hpp"
#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_web_windows.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace capture = brindlecove::connectors::spotify_artist::artist_capture;
namespace commands = brindlecove::connectors::spotify_artist::commands;
using brindlecove::platform::WebWindowHooks;
using brindlecove::testing::FakeWebWindows;
using capture::ArtistCaptureErrorKind;
using nlohmann::json;
using namespace std::chrono_literals;

// The keyring service that holds the sessions. The entry's key is the reduced form of the
// identity, so "Artist 1" is found under "artist1".
constexpr const char* kService = "com.brindlecove.desktop.spotify_artist_session";

TEST(CaptureRedaction, SensitiveNames) {
    // A match anywhere in the name is enough, whatever the case, and separators and non-ASCII
    // bytes do not hide it: "a u t h" counts as "auth". The price is that the harmless "Author" is
    // masked too.
    const std::pair<const char*, bool> cases[] = {
        {"Set-Cookie", true},
        {"Authorization", true},
        {"X-CSRF-Token", true},
        {"access_token", true},
        {"sessionId", true},
        {"Author", true},
        {"BEARER", true},
        {"a u t h", true},
        {"t-o-k-e-n\xc3\xa9", true},
        {"code", false},
        {"content-type", false},
        {"url", false},
        {"requestHeaders", false},
        {"responseBodyPreview", false},
    };
    for (const auto& [name, sensitive] : cases)
        EXPECT_EQ(capture::is_sensitive_key(name), sensitive) << name;
}

TEST(CaptureRedaction, Addresses) {
    // An address with a query is written anew in form encoding, so %20 becomes + and the mask
    // appears as %3Credacted%3E. Without parameters it stays as it came, capitals included. A
    // relative address is completed with the artists site, and a fragment is treated as parameters
    // only if it looks like them: "#access_token=t&state=s" is masked, "#section-2" is not.
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.spotify.com/v1/x?access_token=abc&code=42",
         "https://api.spotify.com/v1/x?access_token=%3Credacted%3E&code=42"},
        {"https://api.spotify.com/v1/x?q=a%20b", "https://api.spotify.com/v1/x?q=a+b"},
        {"https://api.spotify.com/v1/X", "https://api.spotify.com/v1/X"},
        {"HTTPS://API.spotify.com/a", "HTTPS://API.spotify.com/a"},
        {"/api/me?token=1#top", "https://artists.spotify.com/api/me?token=%3Credacted%3E#top"},
        {"https://x.spotify.com/cb#access_token=t&state=s",
         "https://x.spotify.com/cb#access_token=%3Credacted%3E&state=s"},
        {"https://x.spotify.com/page#section-2", "https://x.spotify.com/page#section-2"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(capture::redact_url_query_params(in), out) << in;
}

TEST(CaptureRedaction, Records) {
    json record = json::parse(R"({
      "type":"fetch","method":"GET","URL":"https://a.spotify.com/?token=1","urls":["?token=2"],
      "status":200,
      "requestHeaders":{"Authorization":"Bearer abc","X-CSRF-Token":"c","Author":"me","accept":"*/*"},
      "responseHeaders":{"set-cookie":"sp_dc=v","content-type":"application/json"},
      "responseBodyPreview":"{\"accessToken\":\"tok\",\"user\":{\"name\":\"n\",\"session\":{\"id\":1}}}"
    })");
    // The address key is recognised in any case, hence "URL", while "urls" is another key and its
    // list stays untouched. A body that is JSON inside a string is parsed, masked and written back
    // as a string; the "session" object in it is replaced whole, not member by member.
    capture::redact_captured_entry(record);
    EXPECT_EQ(record["URL"], "https://a.spotify.com/?token=%3Credacted%3E");
    EXPECT_EQ(record["urls"], json::array({"?token=2"}));
    EXPECT_EQ(record["requestHeaders"], (json{{"Authorization", "<redacted>"},
                                              {"X-CSRF-Token", "<redacted>"},
                                              {"Author", "<redacted>"},
                                              {"accept", "*/*"}}));
    EXPECT_EQ(record["responseHeaders"]["set-cookie"], "<redacted>");
    EXPECT_EQ(json::parse(record["responseBodyPreview"].get<std::string>()),
              (json{{"accessToken", "<redacted>"},
                    {"user", {{"name", "n"}, {"session", "<redacted>"}}}}));

    // This body is not JSON, so it is masked as plain text. The test asks only that both values
    // are gone and leaves the wording of the rest open.
    json text_body = {{"responseBodyPreview", "Authorization: Bearer abcdef and access_token=xyz"}};
    capture::redact_captured_entry(text_body);
    const std::string masked = text_body["responseBodyPreview"];
    EXPECT_EQ(masked.find("abcdef"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("xyz"), std::string::npos) << masked;

    // A record that is not an object passes through unchanged. The recording test depends on this
    // for its entry 42.
    json number = 5;
    capture::redact_captured_entry(number);
    EXPECT_EQ(number, 5);
}

TEST(CaptureFile, NameAndContent) {
    // These Unix seconds are 2026-12-14 11:27:34 UTC. The fixture's clock uses the same number, so
    // the file name expected there matches the one here.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'247'654));
    EXPECT_EQ(capture::capture_file_name("Artist 1", when),
              "s4a-capture-artist1-20261214T112734Z.json");
    // The only character is outside ASCII, so nothing of the identity remains and "unknown" takes
    // its place.
    EXPECT_EQ(capture::capture_file_name("\xc3\xa9", when),
              "s4a-capture-unknown-20261214T112734Z.json");
    EXPECT_EQ(capture::serialize({}), "[]");
    // Keys come out sorted, with two spaces of indentation and no newline at the end. An entry may
    // be any JSON value, here a plain string.
    EXPECT_EQ(capture::serialize({json::parse(R"({"b":1,"a":{"d":2,"c":3}})"), json("x")}),
              "[\n  {\n    \"a\": {\n      \"c\": 3,\n      \"d\": 2\n    },\n    \"b\": 1\n  },\n"
              "  \"x\"\n]");
}

class CaptureTest : public ::testing::Test {
  protected:
    // Even "0" arms the capture, because the switch counts as on whenever the variable is set. The
    // empty value used in the first fixture test arms it as well.
    void SetUp() override {
        ::setenv("BCV_S4A_CAPTURE", "0", 1);
        // The cookie's Expires date is in 2015, and the recording test still sees it set: a past
        // date does not keep a stored cookie out of the window.
        secrets_->put(kService, "artist1",
                      json{{"identity_id", "Artist 1"},
                           {"cookies",
                            {"sp_dc=v; Domain=spotify.com; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}},
                           {"captured_at_iso", "t"}}
                          .dump());
    }
    void TearDown() override { ::unsetenv("BCV_S4A_CAPTURE"); }

    brindlecove::testing::FakeClock clock_{1'797'247'654};
    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    // Declared after the clock and the keyring it is given. Members are destroyed in reverse
    // order, so the services go before the clock they point to.
    brindlecove::runtime::ScopedServices services_{
        brindlecove::runtime::Services{.secrets = secrets_, .clock = &clock_}};
    brindlecove::testing::TempDir dir_{"brindlecove-capture"};
    fs::path data_ = dir_ / "data";
    std::shared_ptr<FakeWebWindows> windows_ = std::make_shared<FakeWebWindows>();
    std::shared_ptr<brindlecove::app::HeadlessContext> app_ =
        std::make_shared<brindlecove::app::HeadlessContext>(
            brindlecove::app::HeadlessContext::Options{.data_dir = data_, .web_windows = windows_});
};

TEST_F(CaptureTest, TheSwitchIsReadAtEveryCallBeforeTheKeyring) {
    ::unsetenv("BCV_S4A_CAPTURE");
    // The unchanged count proves that a capture that is not armed is refused before the keyring is
    // read.
    const auto before = secrets_->lookup_calls();
    auto off = commands::spotify_artist_capture_shapes(*app_, "Artist 1");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(),
              (capture::ArtistCaptureError{ArtistCaptureErrorKind::NotArmed,
                                           std::string(capture::messages::kNotArmed)}));
    EXPECT_EQ(secrets_->lookup_calls(), before);

    ::setenv("BCV_S4A_CAPTURE", "", 1);
    // The capture is armed now but has no session under this name, so it stops with NoSession
    // before a window opens.
    auto none = commands::spotify_artist_capture_shapes(*app_, "nobody");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ArtistCaptureErrorKind::NoSession);
    EXPECT_TRUE(windows_->opened().empty());
}

TEST_F(CaptureTest, RecordsUntilTheWindowClosesThenWritesAPrivateFile) {
    // Plays the page. Titles without the prefix, with nothing after it or with text that is not
    // JSON are dropped. The object and the bare 42 are valid JSON and make the two entries.
    windows_->serve([](const std::string&, const WebWindowHooks& hooks) {
        hooks.title_changed("Spotify for Artists");
        hooks.title_changed("bcv-artist-capture:");
        hooks.title_changed("bcv-artist-capture:not json");
        hooks.title_changed(
            R"(bcv-artist-capture:{"type":"fetch","url":"/a?access_token=t","status":200,)"
            R"("requestHeaders":{"Authorization":"Bearer b"},"responseBodyPreview":"{\"token\":\"x\"}"})");
        hooks.title_changed("bcv-artist-capture:42");
        hooks.close_requested();
    });
    // Two seconds is only the upper limit; the close request above ends the capture earlier.
    auto outcome = capture::live::capture_shapes(*app_, "Artist 1", {.window = 2s});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->entries_captured, 2u);
    const fs::path file = data_ / "s4a-capture-artist1-20261214T112734Z.json";
    EXPECT_EQ(outcome->file_path, file.string());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Read and write for the owner and nothing for group or others, as the file may still hold
    // private data after masking.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const json written = json::parse(in);
    // The line breaks inside this raw string are whitespace between JSON members and so do not
    // affect the comparison.
    EXPECT_EQ(
        written,
        json::parse(
            R"([{"type":"fetch","url":"https://artists.spotify.com/a?access_token=%3Credacted%3E",
        "status":200,"requestHeaders":{"Authorization":"<redacted>"},
        "responseBodyPreview":"{\"token\":\"<redacted>\"}"},42])"));

    // The window opened visible on the site, in a store of the capture's own into which the
    // cookies went first; the store ended after the window.
    const auto opened = windows_->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].options.url, "https://artists.spotify.com/");
    EXPECT_TRUE(opened[0].options.visible);
    EXPECT_EQ(opened[0].options.title, "Brindlecove, Spotify for Artists capture (dev only)");
    EXPECT_TRUE(opened[0].options.label.starts_with("bcv-artist-capture-"));
    EXPECT_EQ(opened[0].options.cookies, 1u);
    // The order matters: a cookie set after the window opened would miss the first page load, and
    // a store ended before the window closed would be pulled from under it.
    EXPECT_EQ(windows_->calls(),
              (std::vector<std::string>{"open store 1", "set sp_dc", "open " + opened[0].label,
                                        "close " + opened[0].label, "end store 1"}));
    EXPECT_TRUE(windows_->open_labels().empty());
}

// Two captures at once, of two identities: each site loads in a store of its own with that
// identity's cookies alone.
TEST_F(CaptureTest, EachCaptureLoadsTheSiteWithItsIdentitysCookiesAlone) {
    secrets_->put(
        kService, "other",
        json{{"identity_id", "other"},
             {"cookies", {"sp_dc=other; Domain=spotify.com", "sp_key=k; Domain=spotify.com"}},
             {"captured_at_iso", "t"}}
            .dump());
    // Guards at_load and waiting, since two captures run on separate threads and the handler can
    // be entered for both at once.
    std::mutex mutex;
    std::vector<std::vector<std::string>> at_load;
    std::vector<WebWindowHooks> waiting;
    // Keeps the hooks and does not close the window, so both captures stay open together and their
    // stores exist at the same time.
    windows_->serve([&](const std::string&, brindlecove::platform::CookieStoreId store,
                        const WebWindowHooks& hooks) {
        std::lock_guard lock(mutex);
        std::vector<std::string> cookies;
        for (const auto& c : windows_->cookies(store))
            cookies.push_back(c.name + "=" + c.value);
        at_load.push_back(std::move(cookies));
        waiting.push_back(hooks);
    });
    std::thread first(
        [this] { (void)capture::live::capture_shapes(*app_, "Artist 1", {.window = 5s}); });
    std::thread second(
        [this] { (void)capture::live::capture_shapes(*app_, "other", {.window = 5s}); });
    // Waits for both windows for at least two seconds before giving up, which is well within the
    // five seconds each capture may last.
    for (int i = 0; i < 2000 && windows_->open_labels().size() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    // Not an ASSERT: leaving the test here would destroy two joinable threads, and that terminates
    // the process.
    EXPECT_EQ(windows_->open_labels().size(), 2u) << "one capture waited for the other";
    {
        std::lock_guard lock(mutex);
        for (const auto& hooks : waiting)
            hooks.close_requested();
    }
    first.join();
    second.join();
    // Either capture may load first, so the lists are sorted before the comparison.
    std::sort(at_load.begin(), at_load.end());
    EXPECT_EQ(at_load,
              (std::vector<std::vector<std::string>>{{"sp_dc=other", "sp_key=k"}, {"sp_dc=v"}}));
    EXPECT_EQ(windows_->open_stores(), 0u);
}

TEST_F(CaptureTest, AnEmptyCaptureIsAnEmptyArrayAndFailuresAreReported) {
    // The window closes at once, before any title is reported. The capture still succeeds and
    // writes a file holding an empty array.
    windows_->close_on_open();
    auto empty = capture::live::capture_shapes(*app_, "Artist 1", {.window = 2s});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->entries_captured, 0u);
    std::ifstream in(empty->file_path);
    EXPECT_EQ(json::parse(in), json::array());

    // The reason given by the window layer is appended to the message, so the caller sees why
    // opening failed.
    windows_->fail_open("no display");
    auto unopened = capture::live::capture_shapes(*app_, "Artist 1", {.window = 2s});
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().message, "could not open the capture window: no display");

    // This context has no data directory. Its own fake windows were not told to close, so the
    // limit of 10 ms keeps the capture short.
    brindlecove::app::HeadlessContext no_dir({.web_windows = std::make_shared<FakeWebWindows>()});
    auto lost = capture::live::capture_shapes(no_dir, "Artist 1", {.window = 10ms});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message,
              "failed to resolve the app data directory: no application data directory");
}

}  // namespace
