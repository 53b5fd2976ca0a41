// The Spotify for Artists readers end to end through the headless driver (the fixture:
// readers_driver.hpp).

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/spotify_artist/readers_driver.hpp"
#include "testing/child_processes.hpp"

namespace {

using namespace brindlecove::testing::spotify_artist_readers;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;

// Six metrics cover the ways a source can resolve or fail in one harvest: no address, a label in
// the page text, a JSON pointer, a pointer without its leading slash, and a host outside Spotify.
// An unresolved metric carries its own reason and leaves the call as a whole ok.
TEST_F(ReadersDriver, HarvestReadsPagesAndJsonWithTheSessionOnlyOnSpotifyHosts) {
    write_mapping({
        metric("blank", "count", "", "x"),
        metric("listeners", "count", "https://artists.spotify.com/c/overview", "Monthly Listeners",
               "dom_text"),
        metric("songs", "list", "https://artists.spotify.com/c/overview", "Streams", "dom_text"),
        metric("total", "count", "https://api.spotify.com/api/total", "/data/total"),
        metric("relative", "count", "https://api.spotify.com/api/total", "data/total"),
        metric("foreign", "count", "https://graph.facebook.com/api/total", "/data/total"),
    });
    start();
    const json result =
        call("spotify_artist_harvest", {{"identityId", "Artist 1"}, {"manualRefresh", false}});
    ASSERT_EQ(result["ok"], true) << result;
    // A dom_text source names a label, and the value is the line just above it: "12,345" above
    // "Monthly Listeners" becomes 12345, and "Second song" stands above "Streams". "/data/total"
    // finds 42, while "data/total" finds nothing in the same body because a JSON pointer starts
    // with a slash.
    EXPECT_EQ(result["value"]["metrics"], json::parse(R"([
      {"key":"blank","kind":"count","resolved":false,"value":null,"reason":"No source is configured for this metric yet (shipped default; filled in by a later capture)."},
      {"key":"listeners","kind":"count","resolved":true,"value":12345,"reason":null},
      {"key":"songs","kind":"list","resolved":true,"value":"Second song","reason":null},
      {"key":"total","kind":"count","resolved":true,"value":42,"reason":null},
      {"key":"relative","kind":"count","resolved":false,"value":null,"reason":"The field at \"data/total\" was not present in Spotify's response for \"relative\"."},
      {"key":"foreign","kind":"count","resolved":false,"value":null,"reason":"The address for \"foreign\" is not an https Spotify address, so it was not read."}
    ])"));
    EXPECT_TRUE(result["value"]["capturedAtIso"].get<std::string>().ends_with("+00:00"));

    // The page was fetched once, with the generation from its first request.
    const auto pages = server_.requests_to("/c/overview");
    // Two metrics, "listeners" and "songs", name this address, so a second request would mean one
    // page load per metric.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].header("Cookie").value_or("").find(kSessionValue), std::string::npos);
    const auto api = to_host("api.spotify.com");
    // "total" and "relative" each send their own request, although they share an address: the bad
    // pointer only matters once the answer is there.
    ASSERT_EQ(api.size(), 2u);
    for (const auto& request : api) {
        // The header is compared whole, so the stored attributes (Domain, Path, Expires) must be
        // gone and the two cookies must keep their stored order.
        EXPECT_EQ(request.header("Cookie"),
                  std::string("sp_dc=") + kSessionValue + "; sp_key=" + kKeyValue);
    }
    // The foreign address has the same path as the two requests above, so only the Host header
    // could give away a request that got out.
    EXPECT_TRUE(to_host("graph.facebook.com").empty());
    EXPECT_TRUE(harvest_store().contains("Artist 1")) << harvest_store();

    // Without manualRefresh a second harvest right after the first falls in the six-hour window: 6
    // times 60 gives the 360 minutes in the message.
    const json again =
        call("spotify_artist_harvest", {{"identityId", "Artist 1"}, {"manualRefresh", false}});
    EXPECT_EQ(again["error"], (json{{"kind", "RateLimited"},
                                    {"message",
                                     "These figures were already read within the last 6 "
                                     "hours. Try again in about 360 minutes."}}));
}

// The cookies of a request's Cookie header, in order; none without the header.
std::vector<std::string> cookies_of(const RecordedRequest& request) {
    std::vector<std::string> out;
    std::string header = request.header("Cookie").value_or("");
    for (std::size_t at = 0; at < header.size();) {
        // For the last cookie find gives npos, which min turns into the header's length. With
        // "sp_dc=a; sp_key=b" (17 characters) the first round takes 0 to 7 and moves to 9, the
        // second takes 9 to 17 and moves to 19, which ends the loop.
        const std::size_t end = std::min(header.find("; ", at), header.size());
        if (end > at)
            out.push_back(header.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Identities harvested one after the other, one of them with no stored cookie: each page is
// loaded with that identity's stored cookies alone, never with another's or with what the site
// set during an earlier identity's read, and the public page still goes without any cookie.
TEST_F(ReadersDriver, IdentitiesHarvestedInTurnNeverCarryEachOthersCookies) {
    const std::string expires =
        "; Domain=spotify.com; Path=/; Secure; Expires=Wed, 21 Oct 2037 07:28:00 GMT";
    // An empty cookie array is still a stored session, which is a different case from an identity
    // with nothing in the keyring. Artist 1 is not listed because SetUp has already stored its
    // session.
    const std::pair<const char*, json> others[] = {
        {"artist2", json::array()},
        {"artist3", {std::string("sp_dc=") + kOtherSession + expires}},
    };
    for (const auto& [account, cookies] : others) {
        const json session = {{"identity_id", account},
                              {"cookies", cookies},
                              {"captured_at_iso", "2026-12-01T00:00:00+00:00"}};
        ASSERT_TRUE(keyring_.store({kService, account}, session.dump()));
    }
    // The page sets a cookie of its own, as the site does.
    server_.on("GET", "/c/overview", [](const RecordedRequest&) {
        CannedResponse page = html("<pre>Overview\n12,345\nMonthly Listeners</pre>");
        // Without a Domain attribute the cookie belongs to the host that set it, so a leftover
        // would show in a later page request to artists.spotify.com, not in the api request.
        page.headers.emplace_back("Set-Cookie",
                                  std::string("sp_t=") + kSiteSet + "; Path=/; Secure");
        return page;
    });
    write_mapping({
        metric("listeners", "count", "https://artists.spotify.com/c/overview", "Monthly Listeners",
               "dom_text"),
        metric("total", "count", "https://api.spotify.com/api/total", "/data/total"),
    });
    start();
    const std::string session = std::string("sp_dc=") + kSessionValue;
    const std::string key = std::string("sp_key=") + kKeyValue;
    const std::string other = std::string("sp_dc=") + kOtherSession;
    // The order matters: artist2, with no cookies, comes right after Artist 1 and after its
    // return, where a leftover would be plainest. Artist 1 returns after artist3, whose sp_dc has
    // the same name but another value.
    const std::pair<const char*, std::vector<std::string>> turns[] = {
        {"Artist 1", {session, key}}, {"artist2", {}}, {"artist3", {other}},
        {"Artist 1", {session, key}}, {"artist2", {}},
    };
    for (const auto& [id, expected] : turns) {
        // Artist 1 and artist2 are harvested twice within moments, so manualRefresh must be true
        // or the six-hour limit would refuse their second turn.
        const json result =
            call("spotify_artist_harvest", {{"identityId", id}, {"manualRefresh", true}});
        ASSERT_EQ(result["ok"], true) << id << ": " << result;
        EXPECT_EQ(result["value"]["metrics"][0]["value"], 12345) << id << ": " << result;
    }
    const auto pages = server_.requests_to("/c/overview");
    const auto api = to_host("api.spotify.com");
    // The sizes are asserted before the loop indexes both lists. Request i belongs to turn i
    // because call() waits for one harvest's answer before the next is sent.
    ASSERT_EQ(pages.size(), std::size(turns));
    ASSERT_EQ(api.size(), std::size(turns));
    for (std::size_t i = 0; i < std::size(turns); ++i) {
        EXPECT_EQ(cookies_of(pages[i]), turns[i].second) << "page of " << turns[i].first;
        EXPECT_EQ(cookies_of(api[i]), turns[i].second) << "request of " << turns[i].first;
    }

    // The public page is read in the same driver process after all five harvests, so cookies left
    // over from any of them would have had their chance to appear here.
    const json reading =
        call("spotify_read_monthly_listeners", {{"artistId", "abc"}, {"manualRefresh", true}});
    ASSERT_EQ(reading["ok"], true) << reading;
    for (const auto& request : server_.requests_to("/artist/abc"))
        EXPECT_FALSE(request.header("Cookie")) << *request.header("Cookie");
}

TEST_F(ReadersDriver, ARefusedSessionOrASignInRedirectEndsTheHarvest) {
    start();
    // The two ways a dead session shows itself: a plain 403 from the API, and a 302 from the page
    // to the accounts host's sign-in.
    const std::pair<json, std::string> cases[] = {
        {metric("r", "count", "https://api.spotify.com/api/refused", "/a"),
         "Spotify for Artists rejected the stored session while reading \"r\" (HTTP 403). Sign in "
         "again."},
        {metric("g", "count", "https://artists.spotify.com/c/gone", "x", "dom_text"),
         "Spotify for Artists redirected to sign-in while reading this metric. Sign in again."},
    };
    for (const auto& [last, message] : cases) {
        // The driver is already running when each mapping is written, so a harvest has to read the
        // file at the time of the call. The readable "total" comes first, so the failure strikes
        // after a figure could already be read.
        write_mapping(
            {metric("total", "count", "https://api.spotify.com/api/total", "/data/total"), last});
        const json result =
            call("spotify_artist_harvest", {{"identityId", "Artist 1"}, {"manualRefresh", true}});
        EXPECT_EQ(result["error"], (json{{"kind", "SessionExpired"}, {"message", message}}))
            << result;
    }
    // One expired metric fails the whole harvest: the 42 that "total" could give is not kept as a
    // partial result.
    EXPECT_FALSE(fs::exists(data() / "spotify_artist_harvests.json"));
}

TEST_F(ReadersDriver, MonthlyListenersComeFromThePublicPageWithoutCookies) {
    start();
    const json reading =
        call("spotify_read_monthly_listeners", {{"artistId", "abc"}, {"manualRefresh", false}});
    ASSERT_EQ(reading["ok"], true) << reading;
    EXPECT_EQ(reading["value"]["artistId"], "abc");
    EXPECT_EQ(reading["value"]["monthlyListeners"], 12345678);
    EXPECT_EQ(reading["value"]["worldRank"], 57);
    const auto requests = server_.requests_to("/artist/abc");
    // The artist is first checked with a request of its own, then the page is loaded for its text,
    // which makes at least two requests for the same path.
    ASSERT_GE(requests.size(), 2u) << "the check and the page";
    // The dereference in the message is evaluated only when the expectation fails, that is, when
    // the header is there.
    for (const auto& request : requests)
        EXPECT_FALSE(request.header("Cookie")) << *request.header("Cookie");
    EXPECT_TRUE(
        json::parse(driver::read_file(data() / "spotify_listener_reads.json")).contains("abc"));

    const json missing =
        call("spotify_read_monthly_listeners", {{"artistId", "missing"}, {"manualRefresh", false}});
    EXPECT_EQ(missing["error"],
              (json{{"kind", "ArtistNotFound"},
                    {"message", "Spotify could not find an artist at that link."}}));
    // The 404 must end the read at the check. A second request would mean that a view was opened
    // for an artist that does not exist.
    EXPECT_EQ(server_.requests_to("/artist/missing").size(), 1u) << "a window loaded the page";
}

TEST_F(ReadersDriver, TheCaptureMasksEverySecretInAPrivateFile) {
    start();
    const json off = call("spotify_artist_capture_shapes", {{"identityId", "Artist 1"}});
    EXPECT_EQ(off["error"]["kind"], "NotArmed") << off;
    // The variable that arms the capture is given to the driver as it starts, so arming it takes a
    // new process. Call ids run on across the restart, so the two sessions' answers cannot be
    // confused.
    session_.reset();

    start({{"BCV_S4A_CAPTURE", "1"}});
    // The capture answers once its window is closed, so it is sent without waiting; call() would
    // sit here until its time limit.
    const int id = send("spotify_artist_capture_shapes", {{"identityId", "Artist 1"}});
    // The page asks for kRelayedPath once the capture has the record of its request.
    for (int i = 0; i < 300 && server_.requests_to(kRelayedPath).empty(); ++i)
        std::this_thread::sleep_for(100ms);
    // The two assertions tell the stages apart: the page's script never ran its fetch, or it did
    // but the capture's script put no record in the title.
    ASSERT_FALSE(server_.requests_to("/api/me").empty()) << "the capture page never fetched";
    ASSERT_FALSE(server_.requests_to(kRelayedPath).empty()) << "the capture relayed nothing";
    ASSERT_TRUE(brindlecove::testing::close_window_titled(kCaptureTitle));
    const json outcome = answer(id, 20s);
    ASSERT_EQ(outcome["ok"], true) << outcome;
    const fs::path file = outcome["value"]["filePath"].get<std::string>();
    EXPECT_EQ(file.parent_path(), data());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const json records = json::parse(driver::read_file(file));
    ASSERT_TRUE(records.is_array());
    EXPECT_EQ(outcome["value"]["entriesCaptured"], records.size());
    bool saw_me = false;
    // The page makes other requests too, such as the one for kRelayedPath, so the record is picked
    // by its address. saw_me keeps the loop from passing when no record matches.
    for (const auto& record : records) {
        if (record.value("url", "").find("/api/me") == std::string::npos)
            continue;
        saw_me = true;
        // The page sent these as "Authorization" and "X-CSRF-Token"; the record holds header names
        // in lower case.
        EXPECT_EQ(record["requestHeaders"]["authorization"], "<redacted>") << record;
        EXPECT_EQ(record["requestHeaders"]["x-csrf-token"], "<redacted>") << record;
        // The page fetched a relative address and the record has the full one. %3Credacted%3E is
        // "<redacted>" percent-encoded, and the harmless code=42 must survive the masking.
        EXPECT_EQ(record["url"],
                  "https://artists.spotify.com/api/me?access_token=%3Credacted%3E&code=42");
        // The preview is a string that itself holds JSON. Parsing it makes the comparison
        // independent of key order and shows that masking left valid JSON.
        EXPECT_EQ(json::parse(record["responseBodyPreview"].get<std::string>()),
                  (json{{"accessToken", "<redacted>"}, {"name", "Artist"}}));
    }
    EXPECT_TRUE(saw_me) << records;
}

// The cookies of a request as a set: WebKit may send a page's cookies in another order than
// they were restored in.
std::vector<std::string> cookie_set(const RecordedRequest& request) {
    std::vector<std::string> out = cookies_of(request);
    std::sort(out.begin(), out.end());
    return out;
}

// Five identities harvested at once while the sign-in window of a sixth stays open, one of them
// without any stored cookie: every request carries exactly one identity's stored cookies, each
// identity's go with exactly its own requests, nothing waits for the sign-in, and the sign-in
// sees none of them.
TEST_F(ReadersDriver, HarvestsBesideAnOpenSignInCarryEachIdentitysOwnCookies) {
    const std::string expires =
        "; Domain=spotify.com; Path=/; Secure; Expires=Wed, 21 Oct 2037 07:28:00 GMT";
    const std::pair<const char*, json> others[] = {
        {"artist2", json::array()},
        {"artist3", {std::string("sp_dc=") + kOtherSession + expires}},
        {"artist4",
         {std::string("sp_dc=") + kFourthSession + expires,
          std::string("sp_key=") + kFourthKey + expires}},
        {"artist5", {std::string("sp_dc=") + kFifthSession + expires}},
    };
    for (const auto& [account, cookies] : others) {
        const json session = {{"identity_id", account},
                              {"cookies", cookies},
                              {"captured_at_iso", "2026-12-01T00:00:00+00:00"}};
        ASSERT_TRUE(keyring_.store({kService, account}, session.dump()));
    }
    // A second page gives each identity two page loads and one api request. Here "First song" is
    // the line above "Streams", unlike on the overview page of the fixture.
    server_.on("GET", "/c/second", [](const RecordedRequest&) {
        return html("<pre>Top songs\nFirst song\nStreams</pre>");
    });
    write_mapping({
        metric("listeners", "count", "https://artists.spotify.com/c/overview", "Monthly Listeners",
               "dom_text"),
        metric("songs", "list", "https://artists.spotify.com/c/second", "Streams", "dom_text"),
        metric("total", "count", "https://api.spotify.com/api/total", "/data/total"),
    });
    start();
    const int login =
        send("spotify_artist_session_login", {{"identityId", "artist6"}, {"consented", true}});
    // Waits up to ten seconds for both the sign-in's page request and its window, so that the
    // harvests really start beside an open sign-in.
    for (int i = 0; i < 100 && (server_.requests_to("/").empty() ||
                                brindlecove::testing::count_windows_titled(kLoginTitle) != 1);
         ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(brindlecove::testing::count_windows_titled(kLoginTitle), 1);

    const std::pair<const char*, std::vector<std::string>> identities[] = {
        {"Artist 1", {std::string("sp_dc=") + kSessionValue, std::string("sp_key=") + kKeyValue}},
        {"artist2", {}},
        {"artist3", {std::string("sp_dc=") + kOtherSession}},
        {"artist4", {std::string("sp_dc=") + kFourthSession, std::string("sp_key=") + kFourthKey}},
        {"artist5", {std::string("sp_dc=") + kFifthSession}},
    };
    std::vector<int> harvests;
    // All five are sent before any answer is read, which is what makes them overlap. The answers
    // are then collected in sending order, as answer() keeps those that arrive early.
    for (const auto& [id, cookies] : identities)
        harvests.push_back(
            send("spotify_artist_harvest", {{"identityId", id}, {"manualRefresh", true}}));
    std::vector<std::vector<std::string>> expected;
    for (std::size_t i = 0; i < harvests.size(); ++i) {
        json result = answer(harvests[i]);
        ASSERT_EQ(result["ok"], true) << identities[i].first << ": " << result;
        EXPECT_EQ(result["value"]["metrics"][0]["value"], 12345) << result;
        EXPECT_EQ(result["value"]["metrics"][1]["value"], "First song") << result;
        EXPECT_EQ(result["value"]["metrics"][2]["value"], 42) << result;
        expected.push_back(identities[i].second);
    }
    // All harvests have answered and the window is still there, so none of them needed the sign-in
    // to finish first.
    EXPECT_EQ(brindlecove::testing::count_windows_titled(kLoginTitle), 1)
        << "the sign-in ended meanwhile";

    // Concurrent requests arrive in no fixed order, so both sides are sorted, first inside each
    // cookie list and then as a list of lists. artist2's empty list sorts to the front.
    for (auto& cookies : expected)
        std::sort(cookies.begin(), cookies.end());
    std::sort(expected.begin(), expected.end());
    const std::pair<const char*, std::vector<RecordedRequest>> kinds[] = {
        {"first page", server_.requests_to("/c/overview")},
        {"second page", server_.requests_to("/c/second")},
        {"api", to_host("api.spotify.com")},
    };
    for (const auto& [kind, requests] : kinds) {
        std::vector<std::vector<std::string>> sent;
        for (const auto& request : requests)
            sent.push_back(cookie_set(request));
        std::sort(sent.begin(), sent.end());
        // The comparison covers the count as well: a missing or repeated request fails it, and so
        // does a request with cookies of two identities mixed.
        EXPECT_EQ(sent, expected) << kind;
    }

    ASSERT_TRUE(brindlecove::testing::close_window_titled(kLoginTitle));
    json cancelled = answer(login, 10s);
    EXPECT_EQ(cancelled["error"]["kind"], "Cancelled") << cancelled;
    // The harvests ask for neither path, so these requests are the sign-in's own: the page at "/"
    // and the fetch made by that page's script.
    for (const char* path : {"/", "/api/me"}) {
        for (const auto& request : server_.requests_to(path))
            EXPECT_FALSE(request.header("Cookie")) << path << ": " << *request.header("Cookie");
    }
    // The outer value says that the keyring could be asked, the inner one whether an item was
    // found. SetUp cleared this account, so an item would have come from this test.
    auto item = keyring_.lookup({kService, "artist6"});
    ASSERT_TRUE(item);
    EXPECT_FALSE(*item) << "the sign-in stored a session";
}

// Twenty harvests one after the other: each one's cookie store ends with it, and with the store
// its web processes, so none is left behind.
TEST_F(ReadersDriver, TwentyHarvestsLeaveNoWebProcessBehind) {
    // json::array is spelled out because a braced list with a single json value may be taken as
    // that value itself instead of an array of one.
    write_mapping(
        json::array({metric("listeners", "count", "https://artists.spotify.com/c/overview",
                            "Monthly Listeners", "dom_text")}));
    start();
    // The kernel keeps 15 characters of a command name.
    constexpr std::string_view kWebProcess = "WebKitWebProces";
    // Cut to 15 characters, "WebKitNetworkProcess" leaves this name, and "WebKitWebProcess", one
    // character too long, loses its last letter.
    constexpr std::string_view kNetworkProcess = "WebKitNetworkPr";
    auto count = [](std::string_view name) {
        return brindlecove::testing::count_descendants_named(name);
    };
    // The counts are taken after the start but before the first harvest, so processes that the
    // driver already runs do not count as left behind.
    const std::size_t web_before = count(kWebProcess);
    const std::size_t network_before = count(kNetworkProcess);
    std::atomic<std::size_t> most{0};
    std::atomic<bool> done{false};
    // call() blocks while a page loads, so the peak has to be sampled from a thread of its own.
    // That thread alone writes most, so its separate load and store lose no update.
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most.load(), count(kWebProcess));
            std::this_thread::sleep_for(50ms);
        }
    });
    for (int i = 0; i < 20; ++i) {
        json result =
            call("spotify_artist_harvest", {{"identityId", "Artist 1"}, {"manualRefresh", true}});
        // This must stay an EXPECT: an ASSERT would return while the sampler is still joinable,
        // and destroying a joinable std::thread terminates the program.
        EXPECT_EQ(result["ok"], true) << i << ": " << result;
    }
    done = true;
    sampler.join();
    // Guards the counting itself: if the process name never matched, the before and after counts
    // would both be zero and the checks below would pass without meaning.
    EXPECT_GE(most.load(), web_before + 1) << "no web process was seen while a page loaded";
    std::size_t web_after = 0;
    std::size_t network_after = 0;
    // Processes exit some time after the harvest has answered, so the counts get up to ten seconds
    // to fall back before they are judged.
    for (int i = 0; i < 100; ++i) {
        web_after = count(kWebProcess);
        network_after = count(kNetworkProcess);
        if (web_after <= web_before && network_after <= network_before)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(web_after, web_before) << "web processes left behind by the harvests";
    EXPECT_EQ(network_after, network_before) << "network processes left behind by the harvests";
    // One page load for each of the twenty harvests, so none was answered from an earlier read.
    EXPECT_EQ(server_.requests_to("/c/overview").size(), 20u);
}

}  // namespace
