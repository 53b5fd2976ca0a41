/*
 * Reads one artist's monthly listener count in stages, from cheap to costly: the stored time of
 * the last read, a small HTTP request, then a page loaded in a web view whose text is searched for
 * the figures. A stage that fails returns a ListenerReadError and ends the read there. The time is
 * recorded only once a count was found, so a failed read doesn't use up the artist's waiting
 * period. Timing sets the limits for the request, the page script and the window.
 */
#include "connectors/spotify_artist/listener_read.hpp"

#include <fmt/format.h>

#include "connectors/spotify_artist/page_text.hpp"
#include "connectors/spotify_artist/page_window.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "runtime/services.hpp"
#include "support/time.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::listener_read {

namespace {

using Kind = ListenerReadErrorKind;

namespace messages {
constexpr std::string_view kRateLimited =
    "This artist's monthly listeners were already read within the last 6 hours. Try again in "
    "about {} minute{}.";
constexpr std::string_view kCheckNotBuilt = "Could not prepare the network check: {}";
constexpr std::string_view kOffline =
    "Could not reach Spotify. Check this computer's internet connection and try again.";
constexpr std::string_view kUnreachable = "Could not reach Spotify: {}";
constexpr std::string_view kNotFound = "Spotify could not find an artist at that link.";
constexpr std::string_view kUnexpected =
    "Spotify returned an unexpected response (HTTP {}). Try again later.";
constexpr std::string_view kBadAddress = "Could not build the Spotify page address: {}";
constexpr std::string_view kWindowFailed = "Could not open a background browser view: {}";
constexpr std::string_view kTextNotFound =
    "Spotify's page loaded, but the monthly listeners number wasn't there. Spotify may have "
    "changed the page, or is blocking this request.";
constexpr std::string_view kClosed =
    "The background browser view closed unexpectedly before finishing.";
constexpr std::string_view kTimedOut = "Spotify's page took too long to respond. Try again.";
}  // namespace messages

ListenerReadError error(Kind kind, std::string message) {
    return {kind, std::move(message)};
}

// Tells a network failure from a missing artist before a window is opened. A 404 gives
// ArtistNotFound, other statuses from 400 to 599 give Other, and the rest pass: 200 and 302 both
// count as success, while 503 is reported with its number.
Result<void> check_network(const support::http::ClientFactory& http, const std::string& address,
                           std::chrono::milliseconds limit) {
    auto client = http.client();
    if (!client)
        return std::unexpected(
            error(Kind::Other,
                  fmt::format(fmt::runtime(messages::kCheckNotBuilt), client.error().message)));
    // Only the status counts: the body stops at its first byte.
    auto answer = client->send({.url = address, .timeout = limit, .max_body_bytes = 1});
    int status = 0;
    if (answer) {
        status = answer->status;
    } else if (answer.error().head) {
        // A send that fails after the head arrived still has a status, which shows that the server
        // was reached, so it's judged like a full answer.
        status = answer.error().head->status;
    } else {
        using support::http::ErrorKind;
        const ErrorKind kind = answer.error().kind;
        if (kind == ErrorKind::Timeout || kind == ErrorKind::Connect)
            return std::unexpected(error(Kind::NoNetwork, std::string(messages::kOffline)));
        return std::unexpected(
            error(Kind::NoNetwork,
                  fmt::format(fmt::runtime(messages::kUnreachable), answer.error().message)));
    }
    if (status == 404)
        return std::unexpected(error(Kind::ArtistNotFound, std::string(messages::kNotFound)));
    if (status >= 400 && status <= 599)
        return std::unexpected(
            error(Kind::Other, fmt::format(fmt::runtime(messages::kUnexpected), status)));
    return {};
}

Result<std::string> page_text_of(platform::AppContext& app, const std::string& address,
                                 const std::string& artist_id, const Timing& timing) {
    if (auto parsed = support::url::parse(address); !parsed)
        return std::unexpected(error(
            Kind::Other, fmt::format(fmt::runtime(messages::kBadAddress), parsed.error().message)));
    const std::shared_ptr<platform::WebWindows> windows = app.web_windows();
    if (!windows)
        return std::unexpected(
            error(Kind::Other, fmt::format(fmt::runtime(messages::kWindowFailed),
                                           "no web view windows in this process")));
    // The label joins the artist id and the current milliseconds, so a later read of the same
    // artist gets a different one. The script and the window read are given the same title prefix;
    // change it for both or for neither. By default the script's deadline is 20 s and the window's
    // wait 23 s, which leaves 3 s for the script's answer to arrive.
    const page_window::PageRead read{
        .label =
            fmt::format("bcv-listener-read-{}-{}", artist_id, page_window::unix_millis_or_zero()),
        .url = address,
        .prefix = std::string(kTitlePrefix),
        .script = page_text::polling_script(kTitlePrefix, timing.script_deadline,
                                            std::chrono::milliseconds(0), "monthly listeners"),
        .store = platform::kNoCookies,
        .wait = timing.wait};
    auto outcome = page_window::read_page(*windows, read);
    if (!outcome)
        return std::unexpected(error(
            Kind::Other, fmt::format(fmt::runtime(messages::kWindowFailed), outcome.error())));
    switch (outcome->end) {
        case page_window::End::Found:
            return std::move(outcome->text);
        case page_window::End::NotFound:
            return std::unexpected(error(Kind::TextNotFound, std::string(messages::kTextNotFound)));
        case page_window::End::Closed:
            return std::unexpected(error(Kind::Other, std::string(messages::kClosed)));
        // Redirected has no message of its own here and is reported as TimedOut.
        case page_window::End::Redirected:
        case page_window::End::TimedOut:
            break;
    }
    return std::unexpected(error(Kind::TimedOut, std::string(messages::kTimedOut)));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const MonthlyListenersReading& reading) {
    out = nlohmann::ordered_json::object();
    out["artistId"] = reading.artist_id;
    out["monthlyListeners"] = reading.monthly_listeners;
    // A missing rank is written as null rather than left out, so the object has the same four keys
    // each time.
    out["worldRank"] =
        reading.world_rank ? nlohmann::ordered_json(*reading.world_rank) : nlohmann::ordered_json();
    out["readAtIso"] = reading.read_at_iso;
}

// The names go out as "kind" in the error's JSON, so changing one changes what the receiver sees.
// A value outside the enum also ends as "Other".
std::string_view kind_name(ListenerReadErrorKind kind) {
    switch (kind) {
        case Kind::NoNetwork:
            return "NoNetwork";
        case Kind::TextNotFound:
            return "TextNotFound";
        case Kind::TimedOut:
            return "TimedOut";
        case Kind::ArtistNotFound:
            return "ArtistNotFound";
        case Kind::RateLimited:
            return "RateLimited";
        case Kind::Other:
            break;
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const ListenerReadError& failure) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(failure.kind));
    out["message"] = failure.message;
}

// Has the text-to-error shape that command_support takes as a function pointer, so failures there
// end up in this module's error type.
ListenerReadError other(std::string message) {
    return error(Kind::Other, std::move(message));
}

std::string page_address(std::string_view artist_id) {
    // Encoding keeps an id with a slash inside one segment: a/b becomes a%2Fb instead of adding a
    // path level.
    return fmt::format("https://{}/artist/{}", kPageHost,
                       support::url::encode_path_segment(artist_id));
}

Result<MonthlyListenersReading> read_monthly_listeners(platform::AppContext& app,
                                                       const support::http::ClientFactory& http,
                                                       const std::filesystem::path& data_dir,
                                                       const std::string& artist_id,
                                                       bool manual_refresh, const Timing& timing) {
    // What the read records, it records within the readers' generation it began in.
    const std::uint64_t started = reader_store::generation().current();
    // One clock reading serves the rate check, the stored time and readAtIso, so the three agree.
    // It's taken before the network work and so marks the start of the read, not its end.
    const auto now = runtime::services()->clock->system_now();
    const std::int64_t now_seconds = support::time::unix_seconds(now);
    const std::filesystem::path store_file = data_dir / kStoreFile;
    // A manual refresh skips loading the store as well as the check, so an unreadable store stops
    // only the other reads at this point. Its time is still recorded below, which starts a new
    // waiting period for the artist.
    if (!manual_refresh) {
        const auto store = reader_store::load(store_file);
        if (!store)
            return std::unexpected(error(Kind::Other, store.error()));
        if (auto minutes = reader_store::minutes_left(*store, artist_id, now_seconds))
            return std::unexpected(
                error(Kind::RateLimited, fmt::format(fmt::runtime(messages::kRateLimited), *minutes,
                                                     reader_store::plural(*minutes))));
    }
    const std::string address = page_address(artist_id);
    if (auto checked = check_network(http, address, timing.check); !checked)
        return std::unexpected(std::move(checked.error()));
    auto text = page_text_of(app, address, artist_id, timing);
    if (!text)
        return std::unexpected(std::move(text.error()));
    // Page text without a readable count ends with the same error as a page where the script found
    // nothing. The rank is optional and can't fail the read.
    const auto count = page_text::monthly_listeners(*text);
    if (!count)
        return std::unexpected(error(Kind::TextNotFound, std::string(messages::kTextNotFound)));
    reader_store::record(started, store_file, artist_id, now_seconds);
    return MonthlyListenersReading{artist_id, *count, page_text::world_rank(*text),
                                   support::time::format_rfc3339_utc_offset(now)};
}

}  // namespace brindlecove::connectors::spotify_artist::listener_read
