/*
 * Reads the metrics named in a bundled mapping file from Spotify with one identity's stored
 * session. harvest first passes its gates in order (recent reading, stored cookies, local expiry,
 * mapping) and only then contacts Spotify. Each metric goes either through a background page,
 * whose text is shared between metrics of the same address, or through an HTTP request whose JSON
 * is searched for one value. A metric that fails is listed as skipped with its reason, whereas an
 * expired session ends the whole harvest. A completed harvest is recorded in the reader store,
 * where the next one looks for it.
 */
#include "connectors/spotify_artist/artist_harvest.hpp"

#include <map>
#include <variant>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/page_text.hpp"
#include "connectors/spotify_artist/page_window.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "runtime/env.hpp"
#include "runtime/services.hpp"
#include "support/json_document.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::artist_harvest {

namespace {

using Kind = ArtistHarvestErrorKind;
using metrics_mapping::MetricSource;

namespace messages {
constexpr std::string_view kDataDir = "failed to resolve the app data directory: {}";
// The second placeholder takes the result of reader_store::plural for the same number as the
// first.
constexpr std::string_view kRateLimited =
    "These figures were already read within the last 6 hours. Try again in about {} minute{}.";
constexpr std::string_view kNoSession =
    "No Spotify for Artists session is connected for this artist yet. Sign in first.";
constexpr std::string_view kExpired = "The Spotify for Artists session has expired. Sign in again.";
constexpr std::string_view kResourceDir = "failed to resolve the app resource directory: {}";
constexpr std::string_view kNoBundled = "the app's bundled resources directory could not be found";
constexpr std::string_view kUnreadable =
    "could not read the Spotify for Artists metrics mapping file: {}";
constexpr std::string_view kMalformed =
    "the Spotify for Artists metrics mapping file is malformed: {}";
constexpr std::string_view kNoSource =
    "No source is configured for this metric yet (shipped default; filled in by a later capture).";
constexpr std::string_view kNotSpotify =
    "The address for \"{}\" is not an https Spotify address, so it was not read.";
constexpr std::string_view kBadAddress = "could not build the address \"{}\": {}";
constexpr std::string_view kWindowFailed =
    "could not open a background browser view for \"{}\": {}";
constexpr std::string_view kRedirected =
    "Spotify for Artists redirected to sign-in while reading this metric. Sign in again.";
constexpr std::string_view kNoText =
    "Spotify's page for \"{}\" never finished rendering any readable text.";
constexpr std::string_view kClosed = "The background browser view closed unexpectedly.";
constexpr std::string_view kTooLong = "Spotify's page for \"{}\" took too long to respond.";
constexpr std::string_view kNotPrepared = "could not prepare the request for \"{}\": {}";
constexpr std::string_view kUnreachable = "could not reach Spotify for \"{}\": {}";
constexpr std::string_view kRejected =
    "Spotify for Artists rejected the stored session while reading \"{}\" (HTTP {}). Sign in "
    "again.";
// The status comes first here and the metric's key second, the reverse of kRejected; the arguments
// at the calls follow these orders.
constexpr std::string_view kStatus = "Spotify responded with HTTP {} for \"{}\": {}";
constexpr std::string_view kNotJson = "Spotify's response for \"{}\" was not valid JSON: {}";
constexpr std::string_view kAbsent =
    "The field at \"{}\" was not present in Spotify's response for \"{}\".";
}  // namespace messages

ArtistHarvestError error(Kind kind, std::string message) {
    return {kind, std::move(message)};
}

std::int64_t unix_seconds_or_zero() {
    // A clock set before 1970 would give a negative number; it is raised to 0, so -5 becomes 0.
    return std::max<std::int64_t>(0, runtime::services()->clock->unix_seconds());
}

}  // namespace

std::string_view kind_name(ArtistHarvestErrorKind kind) {
    switch (kind) {
        case Kind::NoSession:
            return "NoSession";
        case Kind::SessionExpired:
            return "SessionExpired";
        case Kind::Network:
            return "Network";
        case Kind::RateLimited:
            return "RateLimited";
        case Kind::Other:
            break;
    }
    // Other leaves the switch to arrive here, as does a value outside the enumerators.
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const ArtistHarvestError& failure) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(failure.kind));
    out["message"] = failure.message;
}

ArtistHarvestError other(std::string message) {
    return error(Kind::Other, std::move(message));
}

void to_json(nlohmann::ordered_json& out, const HarvestResult& result) {
    out = nlohmann::ordered_json::object();
    out["capturedAtIso"] = result.captured_at_iso;
    // Starts as an array rather than null, so a result without metrics is written as [] and
    // readers can always iterate over it.
    nlohmann::ordered_json metrics = nlohmann::ordered_json::array();
    for (const auto& metric : result.metrics)
        metrics.push_back(metric);
    out["metrics"] = std::move(metrics);
}

// Builds the path without opening the file; a missing mapping file shows up in load_mapping as a
// read error.
Result<std::filesystem::path> mapping_resource_path(const platform::AppContext& app) {
    auto resources = app.resource_dir();
    if (!resources)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kResourceDir), resources.error().text)));
    auto bundled = runtime::env::bundled_resource_dir(*resources);
    if (!bundled)
        return std::unexpected(other(std::string(messages::kNoBundled)));
    return *bundled / kMappingFile;
}

// Reading and parsing fail with different messages, so a file that can't be read is told apart
// from one with bad content.
Result<metrics_mapping::MetricsMapping> load_mapping(const std::filesystem::path& path) {
    auto text = support::read_file(path);
    if (!text)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kUnreadable), text.error().message())));
    auto mapping = metrics_mapping::parse_mapping(*text);
    if (!mapping)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kMalformed), mapping.error())));
    return std::move(*mapping);
}

// Opens the cookie store at the first call and hands out the same one afterwards. fetch_dom_text
// is what calls it here, so a mapping with only JSON metrics opens no store. After a failure the
// handle keeps its kNoCookies id, and the next call tries again.
std::expected<HarvestStore::Open, std::string> HarvestStore::open() {
    if (!windows_) {
        windows_ = app_.web_windows();
        if (!windows_)
            return std::unexpected(std::string("no web view windows in this process"));
    }
    // The kNoCookies id marks a handle that holds no store yet. Without this test each page read
    // would open another store.
    if (handle_.id() == platform::kNoCookies) {
        auto opened = artist_session::open_store_with(*windows_, cookies_);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        handle_ = std::move(*opened);
    }
    return Open{*windows_, handle_.id()};
}

// Returns the text of the whole page, not the metric's value. This lets harvest keep it and
// resolve several metrics from one read.
Result<std::string> fetch_dom_text(HarvestStore& store, const MetricSource& metric,
                                   const Timing& timing) {
    auto parsed = support::url::parse(metric.url);
    if (!parsed)
        return std::unexpected(other(
            fmt::format(fmt::runtime(messages::kBadAddress), metric.url, parsed.error().message)));
    auto opened = store.open();
    if (!opened)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kWindowFailed), metric.url, opened.error())));
    // The same prefix goes to the script that writes the titles and to the read that looks for
    // them; they must stay equal. Two limits apply: script_deadline is given to the script inside
    // the page, while page_wait bounds the read from outside.
    const page_window::PageRead read{
        .label = fmt::format("bcv-{}-{}", "artist-harvest", page_window::unix_millis_or_zero()),
        .url = parsed->href,
        .prefix = std::string(kTitlePrefix),
        .script = page_text::polling_script(kTitlePrefix, timing.script_deadline, timing.settle,
                                            std::nullopt),
        .store = opened->store,
        .redirect_host = std::string(kAccountsHost),
        .wait = timing.page_wait};
    auto outcome = page_window::read_page(opened->windows, read);
    if (!outcome)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kWindowFailed), metric.url, outcome.error())));
    // Only a redirect to the sign-in host becomes SessionExpired, the kind that makes harvest
    // stop. The other endings are of kind Other and cost just the metrics of this page.
    switch (outcome->end) {
        case page_window::End::Found:
            return std::move(outcome->text);
        case page_window::End::Redirected:
            return std::unexpected(error(Kind::SessionExpired, std::string(messages::kRedirected)));
        case page_window::End::NotFound:
            return std::unexpected(other(fmt::format(fmt::runtime(messages::kNoText), metric.url)));
        case page_window::End::Closed:
            return std::unexpected(other(std::string(messages::kClosed)));
        // Leaves the switch for the return below it, which reports that the page took too long.
        case page_window::End::TimedOut:
            break;
    }
    return std::unexpected(other(fmt::format(fmt::runtime(messages::kTooLong), metric.url)));
}

// Sends one request for one metric and picks the value at metric.from out of the JSON answer. The
// order of the checks matters: transport first, then denied access, then other statuses, and the
// body last.
Result<nlohmann::ordered_json> fetch_and_resolve_json_pointer(
    const support::http::ClientFactory& http, const std::vector<std::string>& cookies,
    const MetricSource& metric, const Timing& timing) {
    auto client = http.client();
    if (!client)
        return std::unexpected(other(
            fmt::format(fmt::runtime(messages::kNotPrepared), metric.key, client.error().message)));
    // The session cookies alone, even when empty; the client never follows a redirect.
    auto answer =
        client->send({.url = metric.url,
                      .headers = {{"Cookie", metrics_mapping::build_cookie_header(cookies)}},
                      .timeout = timing.request});
    // Filled from a full answer or from an error that still carries a response head. In the second
    // case the status is known although the request failed, so a denied session is reported as
    // SessionExpired and not as a Network error.
    support::http::Response response;
    if (answer) {
        response = std::move(*answer);
    } else if (answer.error().head) {
        response = std::move(*answer.error().head);
        // Whatever part of the body came with the failure is dropped, so that it is neither parsed
        // nor quoted in a message. A 200 whose body was lost then fails at the JSON parse, since
        // empty text is not JSON.
        response.body.clear();
    } else {
        return std::unexpected(error(
            Kind::Network,
            fmt::format(fmt::runtime(messages::kUnreachable), metric.key, answer.error().message)));
    }
    const int status = response.status;
    // Must come before the range check below, which would turn a denial into kind Other; harvest
    // would then skip this metric and go on with the rejected session.
    if (connectors::framework::provider_http::is_access_denied(status))
        return std::unexpected(
            error(Kind::SessionExpired,
                  fmt::format(fmt::runtime(messages::kRejected), metric.key, status)));
    // Redirects end here too, because the client does not follow them: a 302 is reported with its
    // status and an excerpt of the body.
    if (status < 200 || status > 299)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kStatus), status, metric.key,
                              metrics_mapping::body_excerpt(response.body))));
    auto document = support::json::parse_ordered_json(response.body);
    if (!document)
        return std::unexpected(other(fmt::format(fmt::runtime(messages::kNotJson), metric.key,
                                                 document.error().to_string())));
    // A valid document without the wanted field is an error of its own that names the path, which
    // helps when the mapping no longer fits the response.
    auto value = metrics_mapping::select(*document, metric.from);
    if (!value)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kAbsent), metric.from, metric.key)));
    return std::move(*value);
}

// Gives one entry per metric in the mapping's order, resolved or skipped. An error is returned
// instead when a gate fails or the session proves to be expired, and the entries gathered until
// then are dropped.
Result<HarvestResult> harvest(platform::AppContext& app, const support::http::ClientFactory& http,
                              const std::string& identity_id, bool manual_refresh,
                              const Timing& timing) {
    // What the harvest records, it records within the readers' session it began in.
    const std::uint64_t started = reader_store::generation().current();
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        return std::unexpected(
            other(fmt::format(fmt::runtime(messages::kDataDir), data_dir.error().text)));
    // Read once and used both for the limit check and for the record at the end, so the interval
    // counts from the start of the harvest, not from its finish.
    const std::int64_t now = unix_seconds_or_zero();
    const std::filesystem::path store_file = *data_dir / kStoreFile;
    // A manual refresh skips only the check. It is still recorded at the end like any other
    // harvest, so later automatic ones are measured against it.
    if (!manual_refresh) {
        const auto store = reader_store::load(store_file);
        if (!store)
            return std::unexpected(other(store.error()));
        // An empty result means no wait is left. Otherwise the minutes go into the message and
        // nothing has been requested yet.
        if (auto minutes = reader_store::minutes_left(*store, identity_id, now))
            return std::unexpected(
                error(Kind::RateLimited, fmt::format(fmt::runtime(messages::kRateLimited), *minutes,
                                                     reader_store::plural(*minutes))));
    }
    auto cookies = artist_session::load_session_cookies(identity_id);
    if (!cookies)
        return std::unexpected(other(std::move(cookies.error().message)));
    // Loading can succeed and still find nothing stored; that is NoSession, while a failed load is
    // kind Other.
    if (!cookies->has_value())
        return std::unexpected(error(Kind::NoSession, std::string(messages::kNoSession)));
    auto expired = artist_session::is_locally_expired(identity_id);
    if (!expired)
        return std::unexpected(other(std::move(expired.error().message)));
    // An expiry already known locally ends the harvest here and saves the requests that would only
    // discover it.
    if (*expired)
        return std::unexpected(error(Kind::SessionExpired, std::string(messages::kExpired)));
    auto path = mapping_resource_path(app);
    if (!path)
        return std::unexpected(std::move(path.error()));
    // The file is read anew for each harvest, and a broken one stops it before any metric is
    // tried.
    auto mapping = load_mapping(*path);
    if (!mapping)
        return std::unexpected(std::move(mapping.error()));

    // Keeps failures as well as texts, keyed by the address as written in the mapping. Three
    // metrics on one page cost a single read, and a page that failed is not tried again for the
    // second and third.
    std::map<std::string, Result<std::string>, std::less<>> pages;
    // Lives for the whole loop, so the page reads share one cookie store.
    HarvestStore store(app, **cookies);
    HarvestResult result;
    for (const MetricSource& metric : mapping->metrics) {
        // An address that is empty or only whitespace marks a metric without a source yet; it is
        // listed as skipped so that it doesn't vanish from the result.
        if (support::text::trim(metric.url).empty()) {
            result.metrics.push_back(
                metrics_mapping::skipped(metric, std::string(messages::kNoSource)));
            continue;
        }
        // Stands before both ways of reading because each of them carries the session cookies. An
        // address that fails the test gets neither a window nor a request.
        if (!metrics_mapping::is_spotify_address(metric.url)) {
            result.metrics.push_back(metrics_mapping::skipped(
                metric, fmt::format(fmt::runtime(messages::kNotSpotify), metric.key)));
            continue;
        }
        if (metric.source() == metrics_mapping::FromKind::DomText) {
            auto page = pages.find(metric.url);
            // The page is fetched only when the address has no entry; emplace returns the new
            // position, so the code below treats fresh and kept pages alike.
            if (page == pages.end())
                page = pages.emplace(metric.url, fetch_dom_text(store, metric, timing)).first;
            if (!page->second) {
                if (page->second.error().kind == Kind::SessionExpired)
                    return std::unexpected(page->second.error());
                // The message is copied, not moved, because the stored failure may serve later
                // metrics with the same address.
                result.metrics.push_back(
                    metrics_mapping::skipped(metric, page->second.error().message));
                continue;
            }
            // Works on the kept text by reference, leaving it intact for the next metric. A value
            // that can't be found there skips this metric alone.
            auto value = metrics_mapping::resolve_metric_from_dom(metric, *page->second);
            result.metrics.push_back(
                value ? metrics_mapping::resolved(metric, std::move(*value))
                      : metrics_mapping::skipped(metric, std::move(value.error())));
            continue;
        }
        // Unlike pages, JSON answers are not kept: two metrics with the same address send two
        // requests.
        auto value = fetch_and_resolve_json_pointer(http, **cookies, metric, timing);
        // The one failure that ends the loop, since the remaining metrics would use the same
        // cookies. The others fall through and become skipped entries.
        if (!value && value.error().kind == Kind::SessionExpired)
            return std::unexpected(std::move(value.error()));
        result.metrics.push_back(
            value ? metrics_mapping::resolved(metric, std::move(*value))
                  : metrics_mapping::skipped(metric, std::move(value.error().message)));
    }
    // Reached only when the loop has run to its end, so a harvest stopped by an error doesn't
    // start a new waiting time. One whose metrics were all skipped does. Passing the generation
    // noted at the start ties the record to the session the harvest began in.
    reader_store::record(started, store_file, identity_id, now);
    // Taken after the last read, so it can be later than the time just recorded for the limit.
    result.captured_at_iso =
        support::time::format_rfc3339_utc_offset(runtime::services()->clock->system_now());
    return result;
}

}  // namespace brindlecove::connectors::spotify_artist::artist_harvest
