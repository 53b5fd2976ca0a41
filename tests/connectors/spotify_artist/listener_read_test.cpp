/*
 * Tests how an artist page's monthly listeners count and world rank are read, from the text
 * parsers up to a whole read. A read goes through stages in order: the time store must load and
 * show no read in the last six hours unless it is a manual one, a plain request must find the
 * page, and a hidden window then reports the page's text through its title. Clock, server and
 * windows are fakes, so a test can make one stage fail and check that the later ones were not
 * reached. A completed read records its time.
 */
#include "connectors/spotify_artist/listener_read.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "connectors/spotify_artist/page_text.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/fake_web_windows.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace listener = brindlecove::connectors::spotify_artist::listener_read;
namespace page_text = brindlecove::connectors::spotify_artist::page_text;
namespace reader_store = brindlecove::connectors::spotify_artist::reader_store;
using brindlecove::platform::WebWindowHooks;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::FakeWebWindows;
using listener::ListenerReadErrorKind;
using namespace std::chrono_literals;

// Start of the fake clock and base of the stored times; the readAtIso text expected below is this
// same instant, so the two change together.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(MonthlyListenersText, CountAndRank) {
    struct Case {
        const char* text;
        // Has no value when the digits do not fit 64 bits: the case with 21 digits gives nothing
        // instead of a wrapped number.
        std::optional<std::uint64_t> count;
        // Holds at most 4294967295; a rank one higher is dropped while the count beside it stands.
        std::optional<std::uint32_t> rank;
    };
    // The count is gathered backwards from the phrase across digits, commas, dots and spaces, and
    // ends at a letter, so 1.2M gives none. The rank is the run of digits right after the # sign:
    // #1,234 stops at the comma and gives 1, and a space after the sign gives no rank.
    const Case cases[] = {
        {"Artist\n12,345,678\nmonthly listeners\n#57 in the world", 12'345'678, 57},
        {"12.345 Monthly Listeners", 12'345, std::nullopt},
        // Line feeds do not end the walk: a line ending in digits joins the count.
        {"Top 5\n10\nmonthly listeners", 510, std::nullopt},
        // Letters whose lower case differs in length do not shift where the phrase is found.
        {"\xc4\xb0\xc4\xb0 42 monthly listeners", 42, std::nullopt},
        {"1.2M monthly listeners", std::nullopt, std::nullopt},
        {"123456789012345678901 monthly listeners", std::nullopt, std::nullopt},
        {"monthly listeners 12", std::nullopt, std::nullopt},
        {"7\xc2\xa0monthly listeners #1,234 in the world", 7, 1},
        {"5 monthly listeners, in the world", 5, std::nullopt},
        {"5 monthly listeners #4294967296 in the world", 5, std::nullopt},
        {"5 monthly listeners #4294967295 in the World", 5, 4'294'967'295u},
        {"5 monthly listeners # 9 in the world", 5, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_text::monthly_listeners(c.text), c.count) << c.text;
        EXPECT_EQ(page_text::world_rank(c.text), c.rank) << c.text;
    }
}

TEST(ReaderTitles, ReportsOfThePollingScript) {
    using page_text::read_title;
    // A report is this prefix followed by found: and percent-encoded text, or by not-found alone;
    // %2C decodes to a comma and %0A to a line feed.
    const std::string prefix = "bcv-monthly-listeners:";
    EXPECT_EQ(read_title(prefix + "found:12%2C345%0Amonthly%20listeners", prefix)->text,
              "12,345\nmonthly listeners");
    EXPECT_EQ(read_title(prefix + "found:", prefix)->text, "");
    // The byte FF is not valid UTF-8, so U+FFFD, the bytes EF BF BD, takes its place.
    EXPECT_EQ(read_title(prefix + "found:%FF", prefix)->text, "\xef\xbf\xbd");
    EXPECT_FALSE(read_title(prefix + "not-found", prefix)->found);
    // The match is exact: a trailing space, the bare prefix, a page's own title and another prefix
    // are all no report, which differs from a report of not-found.
    for (const std::string& other : {prefix + "not-found ", prefix, std::string("Spotify"),
                                     std::string("bcv-artist-harvest:found:x")})
        EXPECT_FALSE(read_title(other, prefix)) << other;
}

TEST(ReaderThrottle, MinutesLeftSaturates) {
    struct Case {
        std::int64_t stored;
        std::optional<std::string> minutes;
    };
    // Six hours are 21'600 s and what is left is rounded up to whole minutes: after 21'540 s there
    // are 60 s left, so 1, and after 21'539 s there are 61 s, so 2. At 21'600 s nothing is left
    // and the read is free. A time 60 s ahead of now adds a minute, 361.
    const Case cases[] = {
        {kNow - 21'599, "1"},
        {kNow - 21'540, "1"},
        {kNow - 21'539, "2"},
        {kNow - 21'600, std::nullopt},
        {kNow - 60, "359"},
        {kNow + 60, "361"},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader_store::minutes_left({{"a", c.stored}}, "a", kNow), c.minutes) << c.stored;
    }
    EXPECT_EQ(reader_store::minutes_left({{"b", kNow}}, "a", kNow), std::nullopt);
    // A stored time far in the future refuses instead of wrapping round.
    const auto far = reader_store::minutes_left({{"a", std::numeric_limits<std::int64_t>::max()}},
                                                "a", std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(far);
    // The gap exceeds a signed 64-bit number; even capped at that maximum it is about 1.5e17
    // minutes, 18 digits, where a wrapped value could come out small or negative.
    EXPECT_GT(far->size(), 10u);
    EXPECT_EQ(reader_store::plural("1"), "");
    EXPECT_EQ(reader_store::plural("2"), "s");
}

TEST(MonthlyListenersAddress, TheIdIsOnePathSegment) {
    EXPECT_EQ(listener::page_address("4Z8W4fKeB5YxbusRsdQVPb"),
              "https://open.spotify.com/artist/4Z8W4fKeB5YxbusRsdQVPb");
    // Slashes, the question mark and the dots are all encoded, so the id can neither climb the
    // path nor begin a query.
    EXPECT_EQ(listener::page_address("../a.b/c?d"),
              "https://open.spotify.com/artist/%2E%2E%2Fa%2Eb%2Fc%3Fd");
}

class ListenerReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.on("GET", "/artist/abc",
                   CannedResponse{.body = "<html>", .content_type = "text/html"});
    }
    // The page reports `text` as soon as it loads.
    void page_says(std::string text) {
        // The plain title comes first to show that a title without the prefix is passed over. text
        // is copied into the callback, which runs later, when the window opens.
        windows_->serve([text](const std::string&, const WebWindowHooks& hooks) {
            hooks.title_changed("Spotify");
            hooks.title_changed("bcv-monthly-listeners:found:" + text);
        });
    }
    // Limits are short so failures come quickly: 1 s for the request, 100 ms for the script, 300
    // ms for the window. The script's limit is below the window's, so it can still report.
    listener::Result<listener::MonthlyListenersReading> read(bool manual = false,
                                                             std::string id = "abc") {
        return listener::read_monthly_listeners(
            *app_, http_, dir_.path(), id, manual,
            {.check = 1s, .script_deadline = 100ms, .wait = 300ms});
    }
    reader_store::TimeStore store() const {
        return reader_store::load(dir_ / "spotify_listener_reads.json").value();
    }

    brindlecove::testing::FakeClock clock_{kNow};
    brindlecove::runtime::ScopedServices services_{
        brindlecove::runtime::Services{.clock = &clock_}};
    brindlecove::testing::TempDir dir_{"brindlecove-listener-read"};
    FakeServer server_;
    brindlecove::support::http::ClientFactory http_ = server_.client_factory();
    std::shared_ptr<FakeWebWindows> windows_ = std::make_shared<FakeWebWindows>();
    std::shared_ptr<brindlecove::app::HeadlessContext> app_ =
        std::make_shared<brindlecove::app::HeadlessContext>(
            brindlecove::app::HeadlessContext::Options{.web_windows = windows_});
};

TEST_F(ListenerReadTest, ReadsCountAndRankWithoutCookiesAndRecordsTheRead) {
    page_says("Artist\n12,345,678\nmonthly listeners\n#57 in the world");
    auto reading = read();
    ASSERT_TRUE(reading) << reading.error().message;
    nlohmann::ordered_json out = *reading;
    EXPECT_EQ(out.dump(), R"({"artistId":"abc","monthlyListeners":12345678,"worldRank":57,)"
                          R"("readAtIso":"2027-01-15T08:00:00+00:00"})");

    const auto opened = windows_->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].options.label.starts_with("bcv-listener-read-abc-")) << opened[0].label;
    EXPECT_FALSE(opened[0].options.visible);
    EXPECT_EQ(opened[0].options.url, "https://open.spotify.com/artist/abc");
    EXPECT_EQ(opened[0].options.cookies, brindlecove::platform::kNoCookies);
    // The script gets the prefix as a quoted string and the fixture's script_deadline of 100 ms as
    // a number.
    EXPECT_NE(opened[0].options.script.find("\"bcv-monthly-listeners:\""), std::string::npos);
    EXPECT_NE(opened[0].options.script.find("+ 100;"), std::string::npos);
    EXPECT_TRUE(windows_->open_labels().empty()) << "the window was left open";
    for (const auto& call : windows_->calls())
        EXPECT_FALSE(call.starts_with("set ")) << call;

    const auto requests = server_.requests_to("/artist/abc");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Cookie"));
    EXPECT_EQ(store(), (reader_store::TimeStore{{"abc", kNow}}));

    // Within six hours the read is refused; a manual refresh reads again and records anew.
    clock_.advance(std::chrono::seconds(21'599));
    // One second is left of the six hours, rounded up to 1 minute, hence the singular.
    auto again = read();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              (listener::ListenerReadError{
                  ListenerReadErrorKind::RateLimited,
                  "This artist's monthly listeners were already read within the last 6 hours. "
                  "Try again in about 1 minute."}));
    // A manual read passes the throttle but still records its time, so the six hours start again.
    ASSERT_TRUE(read(true));
    EXPECT_EQ(store(), (reader_store::TimeStore{{"abc", kNow + 21'599}}));
}

// The time store of a read an hour ago, left so that others could write to it (0666) or kept
// private: the private one holds the read back for the throttle, and the other answers its
// refusal, with the file and the command, rather than reading as empty and skipping the six-hour
// limit. Neither reaches the network, and the refused file is left as it was.
TEST_F(ListenerReadTest, ARefusedTimeStoreIsAnErrorNeverAnEmptyStore) {
    const std::filesystem::path file = dir_ / "spotify_listener_reads.json";
    const std::string text = fmt::format(R"({{"abc":{}}})", kNow - 3600);
    for (const mode_t mode : {0600, 0666}) {
        SCOPED_TRACE(mode);
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the mode is set.
        std::ofstream(file) << text;
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        auto reading = read();
        ASSERT_FALSE(reading);
        if (mode == 0600) {
            EXPECT_EQ(reading.error().kind, ListenerReadErrorKind::RateLimited);
            continue;
        }
        EXPECT_EQ(reading.error().kind, ListenerReadErrorKind::Other);
        const std::string quoted = "'" + file.string() + "'";
        EXPECT_TRUE(reading.error().message.starts_with("could not use " + quoted +
                                                        ": other users can write to it"))
            << reading.error().message;
        EXPECT_TRUE(reading.error().message.ends_with("\nchmod go-w " + quoted))
            << reading.error().message;
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    EXPECT_TRUE(server_.requests_to("/artist/abc").empty());
    EXPECT_TRUE(windows_->opened().empty());
}

TEST_F(ListenerReadTest, TheNetworkCheckDecidesBeforeAnyWindow) {
    server_.on("GET", "/artist/gone", CannedResponse{.status = 404});
    server_.on("GET", "/artist/busy", CannedResponse{.status = 503});
    // Longer than the 1 s the fixture allows for the check, so this ends as no network.
    server_.on("GET", "/artist/slow", CannedResponse{.delay = 1500ms});
    struct Case {
        std::string id;
        ListenerReadErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"gone", ListenerReadErrorKind::ArtistNotFound,
         "Spotify could not find an artist at that link."},
        {"busy", ListenerReadErrorKind::Other,
         "Spotify returned an unexpected response (HTTP 503). Try again later."},
        {"slow", ListenerReadErrorKind::NoNetwork,
         "Could not reach Spotify. Check this computer's internet connection and try again."},
    };
    // The window would give a good answer if it were opened, so each error below must come from
    // the check.
    page_says("1 monthly listeners");
    for (const Case& c : cases) {
        auto reading = read(false, c.id);
        ASSERT_FALSE(reading) << c.id;
        EXPECT_EQ(reading.error(), (listener::ListenerReadError{c.kind, c.message})) << c.id;
    }
    EXPECT_TRUE(windows_->opened().empty());
    EXPECT_TRUE(store().empty());
}

TEST_F(ListenerReadTest, AConnectionThatFailsCountsAsNoNetwork) {
    // Nothing listens on port 1 of the loopback address.
    auto offline = brindlecove::support::http::ClientFactory::production();
    offline.route_all_to("127.0.0.1", 1);
    // Skips the fixture's read() since it needs its own client factory; no window is reached, so
    // the check limit alone is set.
    auto reading =
        listener::read_monthly_listeners(*app_, offline, dir_.path(), "abc", false, {.check = 1s});
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().kind, ListenerReadErrorKind::NoNetwork);
    EXPECT_EQ(reading.error().message,
              "Could not reach Spotify. Check this computer's internet connection and try again.");
}

TEST_F(ListenerReadTest, WhatThePageWindowEndsWith) {
    struct Case {
        const char* name;
        std::function<void(const WebWindowHooks&)> page;
        ListenerReadErrorKind kind;
        std::string message;
    };
    const std::string text_missing =
        "Spotify's page loaded, but the monthly listeners number wasn't there. Spotify may have "
        "changed the page, or is blocking this request.";
    // 1.2M is reported as found but holds no readable count, so it ends like not-found. With the
    // trailing space there is no report at all, and the read waits out its 300 ms.
    const Case cases[] = {
        {"not-found", [](const auto& h) { h.title_changed("bcv-monthly-listeners:not-found"); },
         ListenerReadErrorKind::TextNotFound, text_missing},
        {"no digits",
         [](const auto& h) {
             h.title_changed("bcv-monthly-listeners:found:1.2M monthly listeners");
         },
         ListenerReadErrorKind::TextNotFound, text_missing},
        {"silent", [](const auto& h) { h.title_changed("bcv-monthly-listeners:not-found "); },
         ListenerReadErrorKind::TimedOut, "Spotify's page took too long to respond. Try again."},
    };
    for (const Case& c : cases) {
        windows_->serve([&c](const std::string&, const WebWindowHooks& hooks) { c.page(hooks); });
        auto reading = read();
        ASSERT_FALSE(reading) << c.name;
        EXPECT_EQ(reading.error(), (listener::ListenerReadError{c.kind, c.message})) << c.name;
    }
    EXPECT_TRUE(windows_->open_labels().empty());
    // Failed reads record no time, which also lets this test read the same artist again and again
    // without the throttle.
    EXPECT_TRUE(store().empty());

    // The window goes away before it reported.
    windows_->serve([this](const std::string&, const WebWindowHooks&) {
        (void)windows_->close(windows_->open_labels().at(0));
    });
    // A window that goes away has an error of its own and does not wait for the timeout.
    auto closed = read();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(),
              (listener::ListenerReadError{
                  ListenerReadErrorKind::Other,
                  "The background browser view closed unexpectedly before finishing."}));

    windows_->fail_open("no display");
    auto unopened = read();
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), (listener::ListenerReadError{
                                    ListenerReadErrorKind::Other,
                                    "Could not open a background browser view: no display"}));
}

}  // namespace
