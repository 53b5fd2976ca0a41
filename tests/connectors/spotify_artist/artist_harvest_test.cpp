/*
 * Checks how artist figures are read from Spotify pages and API answers, first through the pure
 * helpers and then through whole harvests. Those harvests run against a fake HTTPS server, fake
 * web windows, a fixed clock and secrets held in memory. A fixture test writes a mapping file,
 * runs a harvest, then looks at the result, the requests and window calls it caused, and the
 * harvest times left on disk. Metrics with a `dom_text` source get their text through a window's
 * title, while the others are fetched over HTTP and read by JSON pointer. The mapping and the
 * session must be in place before a run, because the harvest looks both up itself.
 */
#include "connectors/spotify_artist/artist_harvest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/metrics_mapping.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/fake_web_windows.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace harvest = brindlecove::connectors::spotify_artist::artist_harvest;
namespace mapping = brindlecove::connectors::spotify_artist::metrics_mapping;
namespace reader_store = brindlecove::connectors::spotify_artist::reader_store;
using brindlecove::platform::WebWindowHooks;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::FakeWebWindows;
using harvest::ArtistHarvestErrorKind;
using mapping::MetricKind;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Seconds since the Unix epoch, equal to 2027-01-15T08:00:00 UTC. The `capturedAtIso` check spells
// out the same moment, so the two must change together.
constexpr std::int64_t kNow = 1'800'000'000;
// The harvest looks sessions up under this service name, so a session put under another one would
// be reported as missing.
constexpr const char* kService = "com.brindlecove.desktop.spotify_artist_session";

// The address is only filler, since the resolver is handed the page text directly and loads
// nothing. The default key "m" is the name quoted in the expected error messages.
mapping::MetricSource dom_metric(MetricKind kind, std::string from, std::string key = "m") {
    return {.key = std::move(key),
            .kind = kind,
            .url = "https://artists.spotify.com/x",
            .from = std::move(from),
            .from_kind = mapping::FromKind::DomText};
}

// A count is the number directly before the label, whereas a list or series gives the nearest text
// before it. Labels match whatever their case.
TEST(HarvestPageText, FiguresBeforeTheirLabel) {
    const std::string not_found =
        "Spotify's page for \"m\" loaded, but the expected text (\"{}\") wasn't found. Spotify "
        "may have changed the page.";
    // Works on a copy, so the template keeps its placeholder for the next case. The 2 is the
    // length of "{}".
    auto missing = [&](std::string from) {
        std::string text = not_found;
        return text.replace(text.find("{}"), 2, from);
    };
    // Holds either the JSON value or the exact error text, so a changed message fails the test
    // just as a wrong figure does.
    struct Case {
        MetricKind kind;
        std::string from;
        std::string text;
        std::expected<ordered_json, std::string> value;
    };
    // Both comma and dot group digits: "12,345" gives 12345 and "1.234" gives 1234. White space
    // and a line break may stand between figure and label, but a letter may not, so "1.2K
    // listeners" counts as not found rather than as 1 or 2. Twenty-five nines are found yet
    // overflow, which gives a different message. An empty label matches nothing. For lists only
    // the closest line is taken, hence "Second song" and not "First song".
    const Case cases[] = {
        {MetricKind::Count, "Monthly Listeners", "Listeners\n12,345 \nmonthly listeners", 12'345},
        {MetricKind::Count, "streams", "Total 1.234 STREAMS", 1'234},
        {MetricKind::Count, "listeners", "1.2K listeners", std::unexpected(missing("listeners"))},
        {MetricKind::Count, "x", std::string(25, '9') + "x",
         std::unexpected(std::string("Found text for \"m\" but couldn't read it as a number: "
                                     "number too large to fit in target type"))},
        {MetricKind::Count, "", "12 x", std::unexpected(missing(""))},
        {MetricKind::Count, "absent", "12 x", std::unexpected(missing("absent"))},
        {MetricKind::List, "streams", "Top songs\nFirst song\nSecond song  \nStreams",
         ordered_json("Second song")},
        {MetricKind::Series, "b", "only a b", ordered_json("only a")},
        // Blank lines before the label are removed with the trailing white space.
        {MetricKind::List, "b", "a\n  \nb", ordered_json("a")},
        {MetricKind::List, "b", " \n b", std::unexpected(missing("b"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapping::resolve_metric_from_dom(dom_metric(c.kind, c.from), c.text), c.value)
            << c.text;
}

// Covers the small helpers that a harvest leans on for picking a field, sending cookies, quoting a
// bad answer and deciding whether an address may be read.
TEST(HarvestJson, PointersCookiesExcerptsAndAddresses) {
    const ordered_json document =
        ordered_json::parse(R"({"data":{"total":42,"none":null},"a/b":[1]})");
    // An empty pointer selects the whole document, and a field that is present but null is a found
    // value, distinct from no value at all. "~1" stands for a slash inside a key, so "/a~1b/0"
    // reaches the first element of "a/b". A missing leading slash, an index written "01", the
    // past-the-end index "-" and the unknown escape "~2" all give no value instead of an
    // exception.
    const std::pair<const char*, std::optional<ordered_json>> pointers[] = {
        {"/data/total", 42},
        {"data/total", std::nullopt},
        {"", document},
        {"/data/none", nullptr},
        {"/a~1b/0", 1},
        {"/a~1b/01", std::nullopt},
        {"/a~1b/-", std::nullopt},
        {"/missing", std::nullopt},
        {"/~2", std::nullopt},
    };
    for (const auto& [pointer, value] : pointers)
        EXPECT_EQ(mapping::select(document, pointer), value) << pointer;

    // Only the part before the first semicolon is kept, and it is trimmed. Entries where nothing
    // remains, such as "; x", are dropped without leaving a stray separator.
    EXPECT_EQ(mapping::build_cookie_header({"sp_dc=a; Path=/; Secure", " sp_key=b ", "; x", ""}),
              "sp_dc=a; sp_key=b");
    EXPECT_EQ(mapping::build_cookie_header({}), "");

    EXPECT_EQ(mapping::body_excerpt("  short \n"), "short");
    // Text beyond 300 characters is cut and gets an ellipsis, written here as its three UTF-8
    // bytes.
    EXPECT_EQ(mapping::body_excerpt(std::string(1000, 'e')),
              std::string(300, 'e') + "\xe2\x80\xa6");
    // Each "é" takes two bytes, so 301 of them make 602 bytes. The limit counts characters: 300
    // are kept, which is 600 bytes, and no character is split. A limit in bytes would have kept
    // only 150.
    std::string wide;
    for (int i = 0; i < 301; ++i)
        wide += "\xc3\xa9";
    EXPECT_EQ(mapping::body_excerpt(wide), wide.substr(0, 600) + "\xe2\x80\xa6");

    // Only the host decides, compared without regard to case: it must be spotify.com itself or end
    // in ".spotify.com", over https. A plain suffix or substring test would let through
    // "notspotify.com" or a query that merely mentions the name. Session cookies travel with these
    // requests, so a looser rule would send them to other hosts.
    const std::pair<const char*, bool> addresses[] = {
        {"https://spotify.com/a", true},          {"https://api.spotify.com/a", true},
        {"https://ARTISTS.Spotify.com/", true},   {"http://artists.spotify.com/", false},
        {"https://notspotify.com/", false},       {"https://spotify.com.evil.net/", false},
        {"https://evil.net/?spotify.com", false}, {"spotify.com/a", false},
    };
    for (const auto& [url, expected] : addresses)
        EXPECT_EQ(mapping::is_spotify_address(url), expected) << url;
}

// Unknown fields and trailing white space are tolerated. Strictness applies to the fields the
// mapping knows and to the shape of the document.
TEST(HarvestMapping, ReadsStrictly) {
    auto read = mapping::parse_mapping(
        R"({"version":1,"extra":true,"metrics":[{"key":"k","kind":"list","url":"","from":"/a"}]} )");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->metrics.size(), 1u);
    // With no `from_kind` in the file, the source counts as a JSON pointer.
    EXPECT_EQ(read->metrics[0].source(), mapping::FromKind::JsonPointer);
    // In order: no version, an unknown kind, an unknown `from_kind`, a repeated key, a negative
    // version, and text after the document. A plain nlohmann parse would accept the repeated key
    // without a word, so the reader has to look for that itself.
    for (
        const char* bad : {
            R"({"metrics":[]})",
            R"({"version":1,"metrics":[{"key":"k","kind":"graph","url":"","from":""}]})",
            R"({"version":1,"metrics":[{"key":"k","kind":"count","url":"","from":"","from_kind":"css"}]})",
            R"({"version":1,"version":2,"metrics":[]})",
            R"({"version":-1,"metrics":[]})",
            R"({"version":1,"metrics":[]} x)",
        }) {
        EXPECT_FALSE(mapping::parse_mapping(bad)) << bad;
    }
    EXPECT_NE(mapping::parse_mapping("{\n\"metrics\":[]}").error().find("line 2"),
              std::string::npos);
}

// Gives each test one stored session, one API answer, a page handler and an empty data directory.
// Members are built in the order declared and destroyed in reverse, and several initialisers use
// earlier members, so they can't be reordered freely.
class HarvestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(resources_ / "resources");
        // The secret is filed under "artist1" while its identity is "Artist 1". Tests ask for the
        // identity, and harvest times are recorded under that spelling too. Neither cookie has an
        // expiry date, so the session stays valid at `kNow`.
        secrets_->put(kService, "artist1",
                      nlohmann::json{{"identity_id", "Artist 1"},
                                     {"cookies",
                                      {"sp_dc=secret-a; Domain=spotify.com; Path=/; Secure",
                                       "sp_key=k2; Domain=spotify.com"}},
                                     {"captured_at_iso", "t"}}
                          .dump());
        server_.on("GET", "/api/total", CannedResponse{.body = R"({"data":{"total":42}})"});
        // Plays the part of the site for tests that don't install a handler of their own. An
        // address containing "gone" ends up at the sign-in host and reports no text.
        windows_->serve([this](const std::string& url, const WebWindowHooks& hooks) {
            loads_.push_back(url);
            if (url.find("gone") != std::string::npos) {
                hooks.navigated("https://accounts.spotify.com/login");
                return;
            }
            // Page text reaches the harvest through the window title, behind a marker saying
            // whether text was found. This one text serves two metrics: "Monthly Listeners" gives
            // 12345 and "streams" gives "Second song".
            hooks.title_changed(
                "bcv-artist-harvest:found:Overview\n12,345\nMonthly Listeners\n"
                "Top songs\nFirst song\nSecond song\nStreams");
        });
    }
    // Replaces any earlier mapping, since opening the stream truncates the file. The temporary
    // stream is closed at the end of the statement, so the file is complete before a harvest reads
    // it.
    void write_mapping(const ordered_json& metrics) {
        std::ofstream(resources_ / "resources" / "s4a-metrics.json")
            << ordered_json{{"version", 1}, {"metrics", metrics}}.dump();
    }
    // Leaves `from_kind` out entirely when none is given, so that the reader's default is used
    // instead of an explicit value.
    static ordered_json metric(std::string key, std::string kind, std::string url, std::string from,
                               std::optional<std::string> from_kind = std::nullopt) {
        ordered_json out{{"key", key}, {"kind", kind}, {"url", url}, {"from", from}};
        if (from_kind)
            out["from_kind"] = *from_kind;
        return out;
    }
    // The limits are short to keep failing cases quick, and the tests depend on them: an answer
    // delayed by 2500 ms overruns the 2 s request limit, and a page that stays silent is given up
    // after `page_wait`. With `manual` false, the six-hour limit between harvests applies.
    harvest::Result<harvest::HarvestResult> run(bool manual = false, std::string id = "Artist 1") {
        return harvest::harvest(
            *app_, http_, id, manual,
            {.request = 2s, .script_deadline = 100ms, .settle = 0ms, .page_wait = 300ms});
    }
    // Reads the recorded times back from disk, so it shows what a later start of the program would
    // see. It comes back empty when no harvest has been recorded.
    reader_store::TimeStore store() const {
        return reader_store::load(data_ / "spotify_artist_harvests.json").value();
    }

    // Declared before `services_`, which keeps a plain pointer to it, so the clock outlives the
    // services.
    brindlecove::testing::FakeClock clock_{kNow};
    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    brindlecove::runtime::ScopedServices services_{
        brindlecove::runtime::Services{.secrets = secrets_, .clock = &clock_}};
    brindlecove::testing::TempDir dir_{"brindlecove-harvest"};
    fs::path data_ = dir_ / "data";
    fs::path resources_ = dir_ / "app";
    FakeServer server_;
    brindlecove::support::http::ClientFactory http_ = server_.client_factory();
    std::shared_ptr<FakeWebWindows> windows_ = std::make_shared<FakeWebWindows>();
    // Shares `windows_` with the fixture, so tests can inspect the very windows the harvest
    // opened.
    std::shared_ptr<brindlecove::app::HeadlessContext> app_ =
        std::make_shared<brindlecove::app::HeadlessContext>(
            brindlecove::app::HeadlessContext::Options{
                .data_dir = data_, .resource_dir = resources_, .web_windows = windows_});
    // Addresses in the order their pages were loaded. A repeated load shows up as a second entry.
    std::vector<std::string> loads_;
};

TEST_F(HarvestTest, ReadsEveryMetricInOrderAndRecordsTheHarvest) {
    // Two metrics share one page address and two share one API address, which shows what is
    // reused. A source address of only spaces counts as not configured.
    write_mapping({
        metric("blank", "count", "  ", "x"),
        metric("listeners", "count", "https://artists.spotify.com/c/overview", "Monthly Listeners",
               "dom_text"),
        metric("songs", "list", "https://artists.spotify.com/c/overview", "streams", "dom_text"),
        metric("total", "count", "https://api.spotify.com/api/total", "/data/total"),
        metric("relative", "count", "https://api.spotify.com/api/total", "data/total",
               "json_pointer"),
        metric("foreign", "count", "https://example.com/api/total", "/data/total"),
    });
    auto result = run();
    ASSERT_TRUE(result) << result.error().message;
    const ordered_json out = *result;
    // Unresolved metrics keep their place and carry a reason, while resolved ones carry a null
    // reason. Objects of `ordered_json` compare with their key order, so this also fixes the order
    // of the fields.
    const ordered_json expected = ordered_json::parse(R"([
      {"key":"blank","kind":"count","resolved":false,"value":null,"reason":"No source is configured for this metric yet (shipped default; filled in by a later capture)."},
      {"key":"listeners","kind":"count","resolved":true,"value":12345,"reason":null},
      {"key":"songs","kind":"list","resolved":true,"value":"Second song","reason":null},
      {"key":"total","kind":"count","resolved":true,"value":42,"reason":null},
      {"key":"relative","kind":"count","resolved":false,"value":null,"reason":"The field at \"data/total\" was not present in Spotify's response for \"relative\"."},
      {"key":"foreign","kind":"count","resolved":false,"value":null,"reason":"The address for \"foreign\" is not an https Spotify address, so it was not read."}
    ])");
    EXPECT_EQ(out["metrics"], expected);
    EXPECT_EQ(out["capturedAtIso"], "2027-01-15T08:00:00+00:00");

    // The page was loaded once, in a store of the harvest's own into which the session's
    // cookies were restored first; the store ended with the harvest, after the window.
    EXPECT_EQ(loads_, std::vector<std::string>{"https://artists.spotify.com/c/overview"});
    const auto opened = windows_->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].options.url, "https://artists.spotify.com/c/overview");
    EXPECT_EQ(opened[0].options.cookies, 1u);
    EXPECT_FALSE(opened[0].options.visible);
    EXPECT_TRUE(opened[0].options.label.starts_with("bcv-artist-harvest-"));
    EXPECT_EQ(windows_->calls(),
              (std::vector<std::string>{"open store 1", "set sp_dc", "set sp_key",
                                        "open " + opened[0].label, "close " + opened[0].label,
                                        "end store 1"}));
    EXPECT_TRUE(windows_->open_labels().empty());

    // Only "total" and "relative" reach the server: "blank" has no address, and "foreign" is
    // turned away before any request. Unlike a page, the shared API address is fetched once per
    // metric. "relative" fails only after its answer arrives, because its pointer lacks the
    // leading slash.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Host"), "api.spotify.com");
        EXPECT_EQ(request.header("Cookie"), "sp_dc=secret-a; sp_key=k2");
    }
    EXPECT_EQ(store(), (reader_store::TimeStore{{"Artist 1", kNow}}));

    // The clock has not moved, so the full six hours remain, which is 360 minutes.
    auto again = run();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (harvest::ArtistHarvestError{
                                 ArtistHarvestErrorKind::RateLimited,
                                 "These figures were already read within the last 6 hours. Try "
                                 "again in about 360 minutes."}));
    // A manual run ignores the limit but still records its time, so the next automatic run is
    // measured from `kNow + 60`.
    clock_.advance(60s);
    ASSERT_TRUE(run(true));
    EXPECT_EQ(store(), (reader_store::TimeStore{{"Artist 1", kNow + 60}}));
}

// A readable metric comes first in both mappings, so the refusal also discards a figure that was
// already read.
TEST_F(HarvestTest, ARefusedSessionEndsTheHarvestAndRecordsNothing) {
    server_.on("GET", "/api/refused", CannedResponse{.status = 403, .body = "{}"});
    const std::pair<ordered_json, std::string> cases[] = {
        {metric("r", "count", "https://api.spotify.com/api/refused", "/a"),
         "Spotify for Artists rejected the stored session while reading \"r\" (HTTP 403). Sign in "
         "again."},
        {metric("g", "count", "https://artists.spotify.com/gone", "x", "dom_text"),
         "Spotify for Artists redirected to sign-in while reading this metric. Sign in again."},
    };
    for (const auto& [last, message] : cases) {
        write_mapping(
            {metric("total", "count", "https://api.spotify.com/api/total", "/data/total"), last});
        // These runs are automatic, so had the first case recorded a time, the second would end as
        // rate limited instead of expired.
        auto result = run();
        ASSERT_FALSE(result) << message;
        EXPECT_EQ(result.error(),
                  (harvest::ArtistHarvestError{ArtistHarvestErrorKind::SessionExpired, message}));
    }
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(windows_->open_labels().empty());
    EXPECT_EQ(windows_->open_stores(), 0u) << "a harvest that ended early left its store";
}

// Covers failures that belong to one metric or one page: each is left unresolved, and the harvest
// as a whole still succeeds.
TEST_F(HarvestTest, FailedMetricsAreSkippedWithTheirReasons) {
    server_.on("GET", "/api/broken", CannedResponse{.status = 500, .body = std::string(1000, 'b')});
    server_.on("GET", "/api/html", CannedResponse{.body = "<html>", .content_type = "text/html"});
    server_.on("GET", "/api/slow", CannedResponse{.delay = 2500ms});
    // Replaces the fixture's handler. "/blank" reports that no text was found, while "/silent"
    // never sets a title, so the harvest waits until its page limit runs out.
    windows_->serve([this](const std::string& url, const WebWindowHooks& hooks) {
        loads_.push_back(url);
        if (url.ends_with("/blank"))
            hooks.title_changed("bcv-artist-harvest:not-found");
    });
    write_mapping({
        metric("broken", "count", "https://api.spotify.com/api/broken", "/a"),
        metric("html", "count", "https://api.spotify.com/api/html", "/a"),
        metric("slow", "count", "https://api.spotify.com/api/slow", "/a"),
        metric("blank1", "count", "https://artists.spotify.com/blank", "x", "dom_text"),
        metric("blank2", "list", "https://artists.spotify.com/blank", "y", "dom_text"),
        metric("silent", "count", "https://artists.spotify.com/silent", "x", "dom_text"),
    });
    auto result = run();
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::string> reasons;
    for (const auto& m : result->metrics) {
        EXPECT_FALSE(m.resolved);
        reasons.push_back(m.reason.value_or(""));
    }
    ASSERT_EQ(reasons.size(), 6u);
    EXPECT_EQ(reasons[0], "Spotify responded with HTTP 500 for \"broken\": " +
                              std::string(300, 'b') + "\xe2\x80\xa6");
    EXPECT_TRUE(reasons[1].starts_with("Spotify's response for \"html\" was not valid JSON: "))
        << reasons[1];
    EXPECT_TRUE(reasons[2].starts_with("could not reach Spotify for \"slow\": ")) << reasons[2];
    // Names the page address rather than a metric key, because the failure belongs to the page and
    // both metrics on it get the same reason.
    const std::string blank =
        "Spotify's page for \"https://artists.spotify.com/blank\" never finished rendering any "
        "readable text.";
    EXPECT_EQ(reasons[3], blank);
    EXPECT_EQ(reasons[4], blank);
    EXPECT_EQ(
        reasons[5],
        "Spotify's page for \"https://artists.spotify.com/silent\" took too long to respond.");
    // A failed page is not loaded again within the harvest.
    EXPECT_EQ(loads_.size(), 2u);
    // The time is recorded even though no figure was resolved, so a harvest full of failures still
    // counts towards the six-hour limit.
    EXPECT_EQ(store().size(), 1u);
}

// Each of these failures comes before any page or request, which the last checks confirm for all
// four runs together.
TEST_F(HarvestTest, SessionAndMappingFailuresEndTheHarvest) {
    // An empty list is a valid mapping, so the first two errors can only come from the session.
    write_mapping(ordered_json::array());
    auto none = run(false, "nobody");
    ASSERT_FALSE(none);
    EXPECT_EQ(
        none.error(),
        (harvest::ArtistHarvestError{
            ArtistHarvestErrorKind::NoSession,
            "No Spotify for Artists session is connected for this artist yet. Sign in first."}));

    // The only cookie ran out in 2015, long before the fake clock's 2027, so the session counts as
    // expired without the server being asked.
    secrets_->put(kService, "old",
                  nlohmann::json{{"identity_id", "old"},
                                 {"cookies", {"sp_dc=x; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}},
                                 {"captured_at_iso", "t"}}
                      .dump());
    auto old = run(false, "old");
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error(), (harvest::ArtistHarvestError{
                               ArtistHarvestErrorKind::SessionExpired,
                               "The Spotify for Artists session has expired. Sign in again."}));

    // "Artist 1" has a usable session, so from here on the mapping file is what fails.
    fs::remove(resources_ / "resources" / "s4a-metrics.json");
    auto missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ArtistHarvestErrorKind::Other);
    EXPECT_TRUE(missing.error().message.starts_with(
        "could not read the Spotify for Artists metrics mapping file: "))
        << missing.error().message;

    // This text is 14 characters long, and the missing field is reported at the closing brace,
    // hence column 14.
    std::ofstream(resources_ / "resources" / "s4a-metrics.json") << R"({"metrics":[]})";
    auto malformed = run();
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().message,
              "the Spotify for Artists metrics mapping file is malformed: missing field `version` "
              "at line 1 column 14");
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(windows_->opened().empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

// Reads the mapping from the source tree, so giving a shipped metric a source means changing this
// test as well.
TEST_F(HarvestTest, TheShippedMappingHasNoSourcesYet) {
    const fs::path shipped = fs::path(BRINDLECOVE_SOURCE_DIR) / "resources" / "s4a-metrics.json";
    auto read = harvest::load_mapping(shipped);
    ASSERT_TRUE(read) << read.error().message;
    // With an empty list the loop below would check nothing and still pass.
    EXPECT_FALSE(read->metrics.empty());
    // `copy_file` throws if the target already exists, so no mapping may be written earlier in
    // this test.
    fs::copy_file(shipped, resources_ / "resources" / "s4a-metrics.json");
    auto result = run();
    ASSERT_TRUE(result);
    for (const auto& m : result->metrics)
        EXPECT_EQ(m.reason,
                  "No source is configured for this metric yet (shipped default; filled "
                  "in by a later capture).");
    // A harvest with nothing to read still succeeds and records its time.
    EXPECT_EQ(store().size(), 1u);
}

}  // namespace

namespace {

// Only a refusal of the session (401, 403, a redirect to sign-in) ends a harvest as expired;
// nothing here ever deletes the stored session.
TEST_F(HarvestTest, OnlyARealRefusalCountsAsAnExpiredSession) {
    // `untrusted` selects a client that does not accept the fake server's certificate, so the
    // connection fails although the prepared answer is good.
    struct Case {
        const char* name;
        CannedResponse answer;
        bool untrusted = false;
    };
    const Case cases[] = {
        {"time-out", {.delay = 2500ms}},
        {"500", {.status = 500, .body = "oops"}},
        {"503", {.status = 503}},
        {"429", {.status = 429, .headers = {{"Retry-After", "30"}}}},
        {"broken body", {.body = R"({"data":{"total":42}})", .cut_body = true}},
        {"tls failure", {.body = R"({"data":{"total":42}})"}, true},
        {"401", {.status = 401}},
    };
    // `ordered_json::array` is spelled out because a single element in plain braces may be taken
    // as a copy of that object instead of a list holding it.
    write_mapping(ordered_json::array(
        {metric("total", "count", "https://api.spotify.com/api/flaky", "/data/total")}));
    for (const Case& c : cases) {
        server_.on("GET", "/api/flaky", c.answer);
        // A copy, so that switching to the production factory for one case leaves `http_` as it
        // was for the others.
        auto factory = http_;
        if (c.untrusted) {
            factory = brindlecove::support::http::ClientFactory::production();
            factory.route_all_to("127.0.0.1", server_.port());
        }
        // Manual, because the cases that succeed record a time and an automatic run after them
        // would be rate limited. No page is loaded here, so the page-related limits that are left
        // out don't matter.
        auto result =
            harvest::harvest(*app_, factory, "Artist 1", true, {.request = 2s, .page_wait = 300ms});
        if (std::string_view(c.name) == "401") {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ArtistHarvestErrorKind::SessionExpired);
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_FALSE(result->metrics.at(0).resolved) << c.name;
        }
        // Checked after each case, the 401 included: the harvest reports the expiry and leaves the
        // secret in place.
        EXPECT_TRUE(secrets_->get(kService, "artist1")) << c.name;
    }
}

}  // namespace

namespace {

using brindlecove::platform::CookieStoreId;
using brindlecove::support::cookie::Cookie;

// Flattens cookies to name=value and keeps the store's order, so the expected lists below depend
// on the order in which the cookies were set.
std::vector<std::string> named(const std::vector<Cookie>& cookies) {
    std::vector<std::string> out;
    for (const Cookie& c : cookies)
        out.push_back(c.name + "=" + c.value);
    return out;
}

// Identities harvested one after the other: each harvest's pages load in a store of its own
// holding that identity's stored cookies alone, never what an earlier harvest kept or the site
// set meanwhile, and every store ends with its harvest.
TEST_F(HarvestTest, EachHarvestLoadsItsPagesInAStoreOfItsOwn) {
    auto put = [this](const std::string& key, const std::string& id, nlohmann::json cookies) {
        secrets_->put(
            kService, key,
            nlohmann::json{{"identity_id", id}, {"cookies", cookies}, {"captured_at_iso", "t"}}
                .dump());
    };
    // A session without cookies is still a session: its harvest runs, and its first page starts
    // from an empty store.
    put("b", "b", nlohmann::json::array());
    put("c", "c", {"sp_dc=secret-c; Domain=spotify.com; Path=/"});
    std::vector<std::vector<std::string>> at_load;
    std::vector<CookieStoreId> stores;
    windows_->serve([this, &at_load, &stores](const std::string&, CookieStoreId store,
                                              const WebWindowHooks& hooks) {
        // Taken before the site's own cookie is set, so each entry shows what the page started
        // with.
        at_load.push_back(named(windows_->cookies(store)));
        stores.push_back(store);
        // The site sets cookies of its own while the page is open.
        (void)windows_->set_cookie(
            store, {.name = "sp_t", .value = "new", .path = "/", .domain = "artists.spotify.com"});
        // Both metrics can be read from this text: "Monthly Listeners" gives 12, and "Streams"
        // gives "Song".
        hooks.title_changed("bcv-artist-harvest:found:12 Monthly Listeners\nTop\nSong\nStreams");
    });
    // Two different addresses make each harvest load two pages, which is needed to tell sharing
    // within a harvest from sharing between harvests.
    write_mapping(ordered_json::array(
        {metric("listeners", "count", "https://artists.spotify.com/c/overview", "Monthly Listeners",
                "dom_text"),
         metric("songs", "list", "https://artists.spotify.com/c/songs", "Streams", "dom_text")}));

    // "Artist 1" and "b" come round again after others have run, so anything left over from their
    // first harvests would show in the second. The runs are manual because the clock stands still.
    for (const char* id : {"Artist 1", "b", "c", "Artist 1", "b"}) {
        ASSERT_TRUE(run(true, id)) << id;
        EXPECT_EQ(windows_->open_stores(), 0u) << id;
    }
    // Within a harvest the second page sees what the site set on the first.
    EXPECT_EQ(at_load, (std::vector<std::vector<std::string>>{
                           {"sp_dc=secret-a", "sp_key=k2"},
                           {"sp_dc=secret-a", "sp_key=k2", "sp_t=new"},
                           {},
                           {"sp_t=new"},
                           {"sp_dc=secret-c"},
                           {"sp_dc=secret-c", "sp_t=new"},
                           {"sp_dc=secret-a", "sp_key=k2"},
                           {"sp_dc=secret-a", "sp_key=k2", "sp_t=new"},
                           {},
                           {"sp_t=new"},
                       }));
    // Both pages of a harvest use one store, and no number returns: the second harvest of "Artist
    // 1" gets store 4, not store 1 again.
    EXPECT_EQ(stores, (std::vector<CookieStoreId>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

// A sign-in window of another identity stays open while a harvest runs: the harvest waits for
// nothing, its page carries its own identity's cookies, and the sign-in's store sees none.
TEST_F(HarvestTest, AHarvestDoesNotWaitForASignInOfAnotherIdentity) {
    secrets_->put(kService, "b",
                  nlohmann::json{{"identity_id", "b"},
                                 {"cookies", {"sp_dc=secret-b; Domain=spotify.com"}},
                                 {"captured_at_iso", "t"}}
                      .dump());
    std::vector<std::vector<std::string>> at_load;
    // The sign-in window and the harvest's page both come through this handler and are told apart
    // by address. The early return keeps sign-in loads out of `at_load`.
    windows_->serve(
        [this, &at_load](const std::string& url, CookieStoreId store, const WebWindowHooks& hooks) {
            if (url == "https://artists.spotify.com/")
                return;  // the sign-in page: the user has not signed in yet
            at_load.push_back(named(windows_->cookies(store)));
            hooks.title_changed("bcv-artist-harvest:found:12 Monthly Listeners");
        });
    write_mapping(
        ordered_json::array({metric("listeners", "count", "https://artists.spotify.com/c/overview",
                                    "Monthly Listeners", "dom_text")}));
    // Empty until `login` returns on its thread, so it is read only after the join.
    std::optional<brindlecove::connectors::spotify_artist::artist_session::Result<
        brindlecove::connectors::spotify_artist::types::ArtistSessionStatus>>
        signed_in;
    // `login` blocks until the sign-in ends, so it needs a thread of its own while the harvest
    // runs on this one.
    std::thread sign_in([this, &signed_in] {
        signed_in = brindlecove::connectors::spotify_artist::artist_session::login(
            *app_, "d", true, {.poll = 5ms, .deadline = 10s});
    });
    // Gives the window at least two seconds in total to appear, so the harvest doesn't start
    // before the sign-in is really open.
    for (int i = 0; i < 2000 && windows_->open_labels().empty(); ++i)
        std::this_thread::sleep_for(1ms);
    const auto labels = windows_->open_labels();
    ASSERT_EQ(labels.size(), 1u) << "no sign-in window opened";
    // The first window opened is the sign-in's, since the harvest has not started yet. Its store
    // is kept to be checked after the harvest.
    const CookieStoreId sign_in_store = windows_->opened().at(0).options.cookies;

    auto harvested = run(true, "b");
    ASSERT_TRUE(harvested) << harvested.error().message;
    // The same labels as before mean two things: the sign-in window is still open, and the harvest
    // has closed its own.
    EXPECT_EQ(windows_->open_labels(), labels) << "the harvest waited for the sign-in";
    EXPECT_EQ(at_load, (std::vector<std::vector<std::string>>{{"sp_dc=secret-b"}}));
    EXPECT_TRUE(windows_->cookies(sign_in_store).empty());

    // Closing the window ends the sign-in. Without this the join would last until the 10 s
    // deadline.
    windows_->user_closes(labels[0]);
    sign_in.join();
    ASSERT_TRUE(signed_in);
    // The outer optional holds a value because `login` returned, while the result inside it is an
    // error.
    ASSERT_FALSE(*signed_in);
    EXPECT_EQ(signed_in->error().kind,
              brindlecove::connectors::spotify_artist::types::ArtistSessionErrorKind::Cancelled);
    EXPECT_FALSE(secrets_->get(kService, "d")) << "the sign-in kept another identity's session";
    EXPECT_EQ(windows_->open_stores(), 0u);
}

}  // namespace
