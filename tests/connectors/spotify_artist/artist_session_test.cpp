/*
 * Tests a browser-window sign-in that gathers a site's cookies into one JSON entry in secret
 * storage, along with the helpers that parse cookie text, judge expiry, refill a cookie store and
 * delete the entry. Secret storage and web windows are in-memory fakes: a test scripts what the
 * window will do, runs the call, then checks the answer, the stored entry and the calls the fakes
 * recorded. A sign-in polls its own cookie store until the session cookie shows up, the window
 * closes, the identity is disconnected or the deadline passes. Entries are filed under a sanitised
 * identity id.
 */
#include "connectors/spotify_artist/artist_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "connectors/spotify_artist/registration.hpp"
#include "runtime/services.hpp"
#include "support/cookie_text.hpp"
#include "testing/fake_web_windows.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_secret_backend.hpp"

namespace {

namespace session = brindlecove::connectors::spotify_artist::artist_session;
namespace types = brindlecove::connectors::spotify_artist::types;
using brindlecove::platform::WebWindowHooks;
using brindlecove::support::cookie::Cookie;
using brindlecove::testing::FakeWebWindows;
using types::ArtistSessionErrorKind;
using types::ArtistSessionState;
using namespace std::chrono_literals;

constexpr const char* kSessionService = "com.brindlecove.desktop.spotify_artist_session";
constexpr std::int64_t kOct2026 = 1'792'567'680;  // Wed, 21 Oct 2026 07:28:00 GMT
// Names the same instant as kOct2026: the number feeds expires_unix, the text stands in Expires
// attributes, so both must change together.
constexpr const char* kOct2026Text = "Wed, 21 Oct 2026 07:28:00 GMT";

std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
}

// Leaves the expiry and the HttpOnly mark unset, so the stored text ends with the domain unless a
// test sets more.
Cookie site_cookie(std::string name, std::string value, std::string domain = "spotify.com") {
    return {.name = std::move(name),
            .value = std::move(value),
            .secure = true,
            .path = "/",
            .domain = std::move(domain)};
}

TEST(ArtistSessionKeys, SanitizesIdentityIds) {
    // Upper case is lowered and characters such as spaces, dots, exclamation marks and non-ASCII
    // letters are dropped, while underscore and hyphen stay; an id with nothing left becomes
    // unknown. Different ids can thus share one entry: Artist 1 and ARTIST!1 both give artist1.
    const std::pair<const char*, const char*> cases[] = {
        {"Artist 1", "artist1"}, {"artist1", "artist1"}, {"ARTIST!1", "artist1"},
        {"a_b-C.d", "a_b-cd"},   {"", "unknown"},        {"\xc3\xa9\xc3\xa8", "unknown"},
        {"x\xc3\xa9y", "xy"},
    };
    for (const auto& [id, key] : cases)
        EXPECT_EQ(session::sanitize_account_key(id), key) << id;
}

TEST(ArtistSessionCookies, NamesAndTheProviderDomainTest) {
    // The name is the part before the first equals sign of the first segment, with spaces trimmed;
    // a segment without that sign is all name.
    const std::pair<const char*, const char*> names[] = {
        {" sp_dc = v; Path=/", "sp_dc"}, {"novalue", "novalue"}, {"=v", ""}, {"; Secure", ""}};
    for (const auto& [text, name] : names)
        EXPECT_EQ(session::cookie_name(text), name) << text;

    // Case and leading dots are ignored and subdomains count, but a match must fall on a dot:
    // notspotify.com merely ends in the same letters. A cookie without a Domain attribute is not
    // taken for the site's.
    const std::pair<const char*, bool> domains[] = {
        {"a=b; Domain=spotify.com", true},
        {"a=b; domain=.SPOTIFY.com", true},
        {"a=b; Domain=..artists.spotify.com; Path=/", true},
        {"a=b; Domain=notspotify.com", false},
        {"a=b; Domain=spotify.com.evil.net", false},
        {"a=b; Path=/", false},
        // Only the attributes count: a value that mentions the domain is no Domain.
        {"a=domain=spotify.com", false},
        {"domain=spotify.com; Secure", false},
    };
    for (const auto& [text, expected] : domains)
        EXPECT_EQ(session::is_spotify_domain_cookie(text), expected) << text;
}

TEST(ArtistSessionCookies, ExpiresOnlyOnceEveryDatedCookieHasPassed) {
    const std::string dated = std::string("a=1; Expires=") + kOct2026Text;
    const std::string later = "b=2; expires=Thu, 22 Oct 2026 07:28:00 GMT";
    const std::string undated = "c=3; Max-Age=10";
    const std::string unreadable = "d=4; Expires=tomorrow";
    const std::string in_value = std::string("e=Expires=") + kOct2026Text;

    // The latest date decides. The second cookie is dated one day after the first, hence 86'400
    // seconds more; Max-Age gives no date.
    EXPECT_EQ(session::latest_expiry({dated, later, undated}), kOct2026 + 86'400);
    EXPECT_EQ(session::latest_expiry({undated, unreadable, in_value}), std::nullopt);

    struct Case {
        std::vector<std::string> cookies;
        std::chrono::system_clock::time_point now;
        bool expired;
    };
    // Expiry is strict: on the very second of the latest date the session still holds, and one
    // millisecond later it is expired. An undated cookie cannot keep a session alive once its
    // dated ones have passed, and a session with no readable date is not expired here, even at
    // twice kOct2026.
    const Case cases[] = {
        {{undated, unreadable}, at(kOct2026 * 2), false},
        {{}, at(kOct2026), false},
        {{dated}, at(kOct2026), false},
        {{dated}, at(kOct2026) + 1ms, true},
        {{dated, undated}, at(kOct2026 + 1), true},
        {{dated, later}, at(kOct2026 + 1), false},
        {{in_value}, at(kOct2026 * 2), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session::is_expired(c.cookies, c.now), c.expired)
            << ::testing::PrintToString(c.cookies);
    }
}

// Gives each test its own secret storage, windows and context. Members are built in declaration
// order, so secrets_ must stand before services_ and windows_ before app_, which are made from
// them.
class ArtistSessionTest : public ::testing::Test {
  protected:
    // The variable belongs to the whole process. Clearing it on both sides keeps a value from the
    // shell, or one left when the debug test stops at a failed ASSERT, from reaching other tests.
    void SetUp() override { ::unsetenv("BCV_DEBUG_COOKIES"); }
    void TearDown() override { ::unsetenv("BCV_DEBUG_COOKIES"); }

    // Writes under the key as given, past sanitize_account_key, so pass a key already in sanitised
    // form or session::status will look elsewhere.
    void put_session(const std::string& key, nlohmann::json session) {
        secrets_->put(kSessionService, key, session.dump());
    }
    // Shows the raw entry without the connector's own checks. The JSON parser throws on malformed
    // text, so ask just for entries that are well formed or absent.
    std::optional<nlohmann::json> stored(const std::string& key) const {
        auto text = secrets_->get(kSessionService, key);
        if (!text)
            return std::nullopt;
        return nlohmann::json::parse(*text);
    }
    // With a 2 ms poll and a 500 ms deadline a sign-in gets at most about 250 polls, and a test of
    // the timeout ends in half a second.
    session::Result<types::ArtistSessionStatus> login(const std::string& id,
                                                      bool consented = true) {
        return session::login(*app_, id, consented, {.poll = 2ms, .deadline = 500ms});
    }

    std::shared_ptr<brindlecove::testing::MemorySecretBackend> secrets_ =
        std::make_shared<brindlecove::testing::MemorySecretBackend>();
    brindlecove::runtime::ScopedServices services_{
        brindlecove::runtime::Services{.secrets = secrets_}};
    std::shared_ptr<FakeWebWindows> windows_ = std::make_shared<FakeWebWindows>();
    std::shared_ptr<brindlecove::app::HeadlessContext> app_ =
        std::make_shared<brindlecove::app::HeadlessContext>(
            brindlecove::app::HeadlessContext::Options{.web_windows = windows_});
};

TEST_F(ArtistSessionTest, WithoutConsentNothingIsOpenedReadOrWritten) {
    put_session("a", {{"identity_id", "a"}, {"cookies", {"sp_dc=x"}}, {"captured_at_iso", "t"}});
    const auto before = secrets_->lookup_calls();
    auto answer = login("a", false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, types::ArtistSignInKind::ConsentRequired);
    EXPECT_EQ(answer.error().message, types::messages::kConsentRequired);
    EXPECT_TRUE(windows_->calls().empty());
    EXPECT_EQ(secrets_->lookup_calls(), before);
}

TEST_F(ArtistSessionTest, SignInKeepsTheSiteCookiesOnceTheSessionCookieAppears) {
    // The upper-case spelling still counts as the session cookie, or the sign-in would run to its
    // deadline; the spelling is kept in the stored text.
    Cookie sp_dc = site_cookie("SP_DC", "secret-a");
    sp_dc.http_only = true;
    sp_dc.expires_unix = kOct2026;
    // The second poll finds them.
    windows_->appear_after(2, {site_cookie("sp_key", "k", "artists.spotify.com"), sp_dc,
                               site_cookie("Sp_Key", "duplicate", "artists.spotify.com"),
                               site_cookie("other", "o", "example.com"),
                               site_cookie("sp_t", "t", "accounts.spotify.com")});

    auto answer = login("Artist 1");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->state, ArtistSessionState::Expired);  // its only dated cookie has passed
    ASSERT_TRUE(answer->captured_at_iso);
    EXPECT_TRUE(answer->captured_at_iso->ends_with("+00:00"));

    // Three of the five cookies are stored. Sp_Key loses to the earlier sp_key and other belongs
    // to a foreign domain. sp_t comes last because its accounts host is not the site address, so
    // the store's listing alone yields it.
    const auto item = stored("artist1");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["identity_id"], "Artist 1");
    // The site address's cookies first, then the store's of the provider domain; the first of a
    // name wins, whatever its case.
    EXPECT_EQ(
        (*item)["cookies"],
        (nlohmann::json{"sp_key=k; Secure; Path=/; Domain=artists.spotify.com",
                        std::string("SP_DC=secret-a; HttpOnly; Secure; Path=/; Domain=spotify.com; "
                                    "Expires=") +
                            kOct2026Text,
                        "sp_t=t; Secure; Path=/; Domain=accounts.spotify.com"}));
    EXPECT_EQ((*item)["captured_at_iso"], *answer->captured_at_iso);

    const auto opened = windows_->opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].options.label.starts_with("bcv-artist-session-login-artist1-"));
    EXPECT_TRUE(opened[0].options.visible);
    EXPECT_EQ(opened[0].options.title, "Sign in to Spotify for Artists");
    EXPECT_EQ(opened[0].options.url, "https://artists.spotify.com/");
    EXPECT_NE(opened[0].options.cookies, brindlecove::platform::kNoCookies);
    EXPECT_TRUE(windows_->open_labels().empty()) << "the window outlived the sign-in";
    EXPECT_EQ(windows_->open_stores(), 0u) << "the store outlived the sign-in";
}

TEST_F(ArtistSessionTest, ClosingTheWindowCancelsAndTheDeadlineTimesOut) {
    // Has to act on the first window alone, since the second sign-in must last until its deadline
    // instead of being cancelled.
    windows_->close_on_open();
    auto cancelled = login("a");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(),
              (types::ArtistSessionError{ArtistSessionErrorKind::Cancelled,
                                         std::string(types::messages::kCancelled)}));

    // A failing poll sees no cookies; the sign-in goes on until its deadline.
    windows_->fail_queries("the store is gone");
    auto timed_out = login("a");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, types::ArtistSignInKind::TimedOut);
    EXPECT_EQ(timed_out.error().message, types::messages::kTimedOut);
    EXPECT_TRUE(windows_->open_labels().empty());
    EXPECT_EQ(windows_->open_stores(), 0u);
    EXPECT_FALSE(stored("a"));
}

// A sign-in shows the site as to someone never signed in, whatever is stored for the identity
// (a session the site may no longer accept, nothing, or an entry that does not read): its window
// opens on an empty store of its own, the stored entry is never read, and only the session the
// site then sets is stored, replacing the entry.
TEST_F(ArtistSessionTest, SignInStartsEmptyAndNeverReadsTheStoredSession) {
    // The planted cookie is dated far ahead, so local expiry cannot be the reason the sign-in
    // leaves it aside.
    put_session("a", {{"identity_id", "a"},
                      {"cookies",
                       {"sp_dc=refused-a; Path=/; Domain=spotify.com; Expires=Wed, "
                        "21 Oct 2037 07:28:00 GMT"}},
                      {"captured_at_iso", "t"}});
    secrets_->put(kSessionService, "unreadable", "{");
    std::vector<std::vector<Cookie>> at_load;
    // Takes a copy of the store's cookies as the page loads, before the site sets one. at_load is
    // held by reference, so it must outlive the sign-ins below.
    windows_->serve(
        [this, &at_load](const std::string&, brindlecove::platform::CookieStoreId store,
                         const WebWindowHooks&) { at_load.push_back(windows_->cookies(store)); });
    for (const char* id : {"a", "b", "unreadable"}) {
        at_load.clear();
        // The site sets a new session once the artist has signed in, at the third poll.
        windows_->appear_after(4, {site_cookie("sp_dc", std::string("new-") + id)});
        const auto lookups = secrets_->lookup_calls();
        auto answer = login(id);
        ASSERT_TRUE(answer) << id << ": " << answer.error().message;
        // Checked before stored() is called, since that reads the same backend.
        EXPECT_EQ(secrets_->lookup_calls(), lookups) << id << ": the stored entry was read";
        // One inner list that is empty: a single page load, on a store without cookies.
        EXPECT_EQ(at_load, (std::vector<std::vector<Cookie>>{{}})) << id;
        EXPECT_TRUE(windows_->calls().back().starts_with("end store ")) << id;
        const auto item = stored(id);
        ASSERT_TRUE(item) << id;
        EXPECT_EQ((*item)["cookies"], nlohmann::json{std::string("sp_dc=new-") + id +
                                                     "; Secure; Path=/; Domain=spotify.com"})
            << id;
    }
    EXPECT_EQ(windows_->open_stores(), 0u);
}

// Two sign-ins at once, of two identities: two windows, each with a store of its own; the user
// closing one cancels that call alone, and the other connects with what its own store holds.
TEST_F(ArtistSessionTest, TwoSignInsRunAtOnceEachWithItsOwnStore) {
    std::optional<session::Result<types::ArtistSessionStatus>> a_answer;
    std::optional<session::Result<types::ArtistSessionStatus>> b_answer;
    // The longer deadline of 5 s leaves time for both threads to start and for the steps below;
    // the fixture's 500 ms might run out on a busy machine.
    std::thread a(
        [&] { a_answer = session::login(*app_, "a", true, {.poll = 2ms, .deadline = 5s}); });
    std::thread b(
        [&] { b_answer = session::login(*app_, "b", true, {.poll = 2ms, .deadline = 5s}); });
    // Gives up after 2000 naps of 1 ms, about two seconds, so that sign-ins that queued for each
    // other show up as one window below instead of a hang.
    for (int i = 0; i < 2000 && windows_->open_labels().size() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    const auto opened = windows_->opened();
    ASSERT_EQ(opened.size(), 2u) << "the second sign-in waited for the first";
    // Either thread may open its window first, so a's window is picked by the key in its label,
    // and b's is the other one, told apart by address.
    const auto& a_window = opened[0].label.find("-a-") != std::string::npos ? opened[0] : opened[1];
    const auto& b_window = &a_window == &opened[0] ? opened[1] : opened[0];
    EXPECT_NE(a_window.options.cookies, b_window.options.cookies);

    windows_->user_closes(a_window.label);
    a.join();
    ASSERT_TRUE(a_answer);
    ASSERT_FALSE(*a_answer);
    EXPECT_EQ(a_answer->error().kind, ArtistSessionErrorKind::Cancelled);
    // Has to come before b's cookie is set, as b's window closes once that sign-in connects.
    EXPECT_EQ(windows_->open_labels(), std::vector<std::string>{b_window.label})
        << "closing a's window ended b's sign-in";

    ASSERT_TRUE(windows_->set_cookie(b_window.options.cookies, site_cookie("sp_dc", "secret-b")));
    b.join();
    ASSERT_TRUE(b_answer);
    ASSERT_TRUE(*b_answer) << b_answer->error().message;
    EXPECT_EQ((*stored("b"))["cookies"],
              nlohmann::json{"sp_dc=secret-b; Secure; Path=/; Domain=spotify.com"});
    EXPECT_FALSE(stored("a"));
    EXPECT_TRUE(windows_->open_labels().empty());
    EXPECT_EQ(windows_->open_stores(), 0u);
}

TEST_F(ArtistSessionTest, WindowAndStoreFailuresAreOther) {
    windows_->fail_open("no display");
    auto no_window = login("a");
    ASSERT_FALSE(no_window);
    EXPECT_EQ(no_window.error(),
              types::other("could not open the Spotify for Artists sign-in window: no display"));

    auto windowless = std::make_shared<brindlecove::app::HeadlessContext>(
        brindlecove::app::HeadlessContext::Options{});
    auto none = session::login(*windowless, "a", true);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with(
        "could not open the Spotify for Artists sign-in window: "));

    // Takes a fresh fake, as the first was told to fail. app_ is rebuilt with it because the old
    // context still holds the old windows.
    auto failing = std::make_shared<FakeWebWindows>();
    failing->appear_after(0, {site_cookie("sp_dc", "s")});
    windows_ = failing;
    app_ = std::make_shared<brindlecove::app::HeadlessContext>(
        brindlecove::app::HeadlessContext::Options{.web_windows = failing});
    secrets_->fail_store(brindlecove::platform::SecretFailure{
        brindlecove::platform::SecretFailureKind::NoAccess, "locked"});
    // The cookie is there from the start, so the sign-in reaches the write; a session that cannot
    // be stored is an error, not a connection.
    auto unstored = login("a");
    ASSERT_FALSE(unstored);
    EXPECT_EQ(unstored.error().kind, ArtistSessionErrorKind::Other);
    EXPECT_EQ(unstored.error().message, "secure storage write failed: locked");
}

TEST_F(ArtistSessionTest, StatusAndStoredCookies) {
    EXPECT_EQ(session::status("nobody"),
              (types::ArtistSessionStatus{ArtistSessionState::NotConnected, std::nullopt}));
    // The answer has two levels: the result says whether storage could be read, the optional
    // inside whether an entry exists. Below, an entry with an empty cookie list gives an optional
    // that is set.
    auto none = session::load_session_cookies("nobody");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(session::is_locally_expired("nobody"), false);

    put_session("artist1", {{"identity_id", "Artist 1"},
                            {"cookies", nlohmann::json::array()},
                            {"captured_at_iso", "2026-12-14T11:27:34.123456+00:00"}});
    EXPECT_EQ(session::status("ARTIST!1"),
              (types::ArtistSessionStatus{ArtistSessionState::Connected,
                                          "2026-12-14T11:27:34.123456+00:00"}));
    auto empty = session::load_session_cookies("artist1");
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->empty());

    put_session("old", {{"identity_id", "old"},
                        {"cookies", {"a=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT", "b=2"}},
                        {"captured_at_iso", "t"}});
    EXPECT_EQ(session::status("old")->state, ArtistSessionState::Expired);
    EXPECT_EQ(session::is_locally_expired("old"), true);

    // ordered_json keeps keys as inserted, so the text can be compared whole; plain json would
    // sort capturedAtIso before state.
    nlohmann::ordered_json out;
    to_json(out, *session::status("old"));
    EXPECT_EQ(out.dump(), R"({"state":"expired","capturedAtIso":"t"})");
    to_json(out, *session::status("nobody"));
    EXPECT_EQ(out.dump(), R"({"state":"notConnected","capturedAtIso":null})");
}

TEST_F(ArtistSessionTest, AStoredSessionThatDoesNotReadFailsUntilReplaced) {
    // Each text breaks one rule of the stored form: all fields present, none twice, the right
    // types, nothing after the object.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"identity_id":"a","cookies":[]})", "missing field"},
        {R"({"identity_id":"a","identity_id":"b","cookies":[],"captured_at_iso":"t"})",
         "duplicate field"},
        {R"({"identity_id":1,"cookies":[],"captured_at_iso":"t"})", "invalid type"},
        {R"({"identity_id":"a","cookies":[],"captured_at_iso":"t"} x)", ""},
    };
    for (const auto& [text, detail] : cases) {
        secrets_->put(kSessionService, "a", text);
        auto answer = session::status("a");
        ASSERT_FALSE(answer) << text;
        EXPECT_TRUE(answer.error().message.starts_with(
            "failed to parse the stored Spotify for Artists session: "))
            << answer.error().message;
        EXPECT_NE(answer.error().message.find(detail), std::string::npos) << answer.error().message;
        // disconnect reads the entry before it deletes, so one it cannot parse is reported and
        // left in place.
        EXPECT_FALSE(session::disconnect(*app_, "a"));
        EXPECT_TRUE(secrets_->get(kSessionService, "a")) << "a failed disconnect deleted the entry";
    }
    // Extra keys are ignored.
    secrets_->put(kSessionService, "a",
                  R"({"identity_id":"a","cookies":[],"captured_at_iso":"t","more":1})");
    EXPECT_TRUE(session::status("a"));
}

// No store outlives its call, so disconnect has the stored entry alone to delete: it opens no
// window and asks no store.
TEST_F(ArtistSessionTest, DisconnectDeletesTheStoredEntryAlone) {
    EXPECT_TRUE(session::disconnect(*app_, "nobody"));

    put_session("a", {{"identity_id", "a"},
                      {"cookies", {"sp_dc=s; Path=/; Domain=spotify.com", "not a cookie", "k=v"}},
                      {"captured_at_iso", "t"}});
    ASSERT_TRUE(session::disconnect(*app_, "A"));
    EXPECT_FALSE(stored("a"));
    EXPECT_TRUE(windows_->calls().empty());

    // The entry reads well, so the failure below comes from the delete itself.
    secrets_->put(kSessionService, "b",
                  R"({"identity_id":"b","cookies":[],"captured_at_iso":"t"})");
    secrets_->fail_clear(brindlecove::platform::SecretFailure{
        brindlecove::platform::SecretFailureKind::NoAccess, "locked"});
    auto failed = session::disconnect(*app_, "b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "secure storage delete failed: locked");
}

TEST_F(ArtistSessionTest, RestoringQueuesEveryCookieThatReadsIntoAStoreOfTheCallsOwn) {
    const std::vector<std::string> texts = {"sp_dc=a%2Fb; Secure; Path=/; Domain=spotify.com",
                                            "broken", "sp_key=k; Domain=artists.spotify.com"};
    auto store = session::open_store_with(*windows_, texts);
    ASSERT_TRUE(store) << store.error();
    // The store is opened first and the cookies follow in the order of the texts; broken holds no
    // cookie and is passed over without an error.
    EXPECT_EQ(windows_->calls(),
              (std::vector<std::string>{"open store 1", "set sp_dc", "set sp_key"}));
    const auto restored = windows_->cookies(store->id());
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].value, "a%2Fb");  // never percent-decoded
    EXPECT_EQ(session::restore_cookies_into(*windows_, store->id(), texts), 2u);

    // A second store holds nothing of the first; ending one leaves the other.
    auto other = session::open_store_with(*windows_, {});
    ASSERT_TRUE(other);
    EXPECT_TRUE(windows_->cookies(other->id()).empty());
    // Copied before reset, because the checks below still ask the fake about the ended store.
    const auto id = store->id();
    store->reset();
    EXPECT_TRUE(windows_->cookies(id).empty());
    // An empty list from cookies() would fit an open store too; that all_cookies() fails is what
    // shows the store has ended.
    EXPECT_FALSE(windows_->all_cookies(id)) << "an ended store still answers";
    EXPECT_EQ(windows_->open_stores(), 1u);
    EXPECT_EQ(session::restore_cookies_into(*windows_, brindlecove::platform::kNoCookies, texts),
              0u);

    windows_->fail_open("no display");
    EXPECT_EQ(session::open_store_with(*windows_, texts).error(), "no display");
}

TEST_F(ArtistSessionTest, LocalClearingDisconnectsEachIdentity) {
    const auto registration = brindlecove::connectors::spotify_artist::registration();
    ASSERT_TRUE(registration.clear_identity_data);
    EXPECT_EQ(registration.identity_data_label, "spotify_artist_session");
    put_session("a", {{"identity_id", "a"},
                      {"cookies", {"sp_dc=s; Domain=spotify.com"}},
                      {"captured_at_iso", "t"}});
    EXPECT_TRUE(registration.clear_identity_data(app_, "a"));
    EXPECT_FALSE(stored("a"));

    secrets_->put(kSessionService, "b", "{");
    auto failed = registration.clear_identity_data(app_, "b");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        "Other(\"failed to parse the stored Spotify for Artists session: "))
        << failed.error().message;
}

// A sign-in still waiting on its window when local clearing disconnects the identity stores
// nothing once the session cookie appears.
TEST_F(ArtistSessionTest, ASignInOvertakenByLocalClearingStoresNothing) {
    const auto registration = brindlecove::connectors::spotify_artist::registration();
    Cookie sp_dc = site_cookie("sp_dc", "secret-a");
    // A hundred polls 2 ms apart hold the cookie back for about 200 ms, time for the clearing to
    // come first.
    windows_->appear_after(100, {sp_dc});
    // launch::async starts the thread at once; a deferred task would not run before get(), and the
    // loop below would wait for ever.
    auto signing_in = std::async(std::launch::async, [this] {
        return session::login(*app_, "a", true, {.poll = 2ms, .deadline = 10s});
    });
    while (windows_->opened().empty())
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(registration.clear_identity_data(app_, "a"));
    const auto overtaken = signing_in.get();
    ASSERT_FALSE(overtaken);
    EXPECT_EQ(overtaken.error().kind, ArtistSessionErrorKind::Cancelled);
    EXPECT_EQ(overtaken.error().message,
              "Spotify for Artists sign-in was ended by a disconnect before it completed.");
    EXPECT_FALSE(stored("a"));

    // The next sign-in is a session of its own.
    windows_->appear_after(2, {sp_dc});
    // Clearing ends a sign-in under way but must not bar later ones.
    ASSERT_TRUE(login("a"));
    EXPECT_TRUE(stored("a"));
}

TEST_F(ArtistSessionTest, TheDebugLineNamesCookiesWithTagsNeverValues) {
    // The capture is shared by the process, and take() empties it, so this first call throws away
    // what earlier tests logged.
    auto& capture = brindlecove::testing::LogCapture::get();
    (void)capture.take();
    ::setenv("BCV_DEBUG_COOKIES", "", 1);
    // ad belongs to another domain, so it is in the store's listing but not among the site
    // address's cookies: for_url=1 and store=2.
    windows_->appear_after(0, {site_cookie("sp_dc", "value-never-logged"),
                               site_cookie("ad", "other-value", "example.com")});
    ASSERT_TRUE(login("a"));
    const std::string logs = capture.take();
    EXPECT_NE(logs.find("artist-session: for_url=1 [sp_dc(spotify)] | store=2 [sp_dc(spotify), "
                        "ad(other)]"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("connector=spotify"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("value-never-logged"), std::string::npos);
    EXPECT_EQ(logs.find("other-value"), std::string::npos);

    ::unsetenv("BCV_DEBUG_COOKIES");
    windows_->appear_after(0, {site_cookie("sp_dc", "value-never-logged")});
    ASSERT_TRUE(login("a"));
    EXPECT_EQ(capture.take().find("artist-session:"), std::string::npos);
}

}  // namespace
