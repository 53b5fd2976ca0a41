/*
 * Queries the YouTube Analytics reports endpoint and turns its untyped rows into typed records.
 * The typed fetchers differ mainly in their query and in which column fills which field; they go
 * through rows_of, and except for the totals through `breakdown`, down to fetch_report, which
 * alone talks to the network and sorts failures into error kinds. Cells are read by position, so
 * the order of names in a `metrics` string and the column numbers beside it must change together.
 * A missing or mistyped cell becomes an empty text or zero instead of failing the report.
 */
#include "connectors/youtube/analytics_api.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/youtube/endpoints.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::youtube::analytics_api {

namespace http = support::http;
namespace provider_http = connectors::framework::provider_http;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The report answer: only `rows` is read; a second `rows` makes it unreadable.
struct ReportsResponse {
    std::optional<std::vector<Row>> rows;
    static constexpr auto json_fields() {
        return support::json::record<ReportsResponse>(
            "ReportsResponse", support::json::field("rows", &ReportsResponse::rows));
    }
};

// Integer division in C++ truncates towards zero, which would put times before 1970 on the wrong
// day. For -2415600 / 86400 the quotient is -27 with a remainder, and the differing signs lower it
// to -28. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::string calendar_date(std::int64_t day_number) {
    // Far outside any clock this program meets; keeps the conversion in range.
    constexpr std::int64_t kLimit = 3'000'000;
    // The limit is about 8,200 years either side of 1970, which both std::chrono::year and the
    // cast to int can hold.
    day_number = std::clamp<std::int64_t>(day_number, -kLimit, kLimit);
    const std::chrono::year_month_day ymd{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(day_number)}}};
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()));
}

const nlohmann::json* cell(const Row& row, std::size_t column) {
    return column < row.size() ? &row[column] : nullptr;
}

// Flattens the two levels of fetch_report: no data becomes an empty list, so the callers below
// handle only a failure or rows.
Result<std::vector<Row>> rows_of(std::string_view access_token, const ReportQuery& query,
                                 const http::ClientFactory& factory) {
    auto rows = fetch_report(access_token, query, factory);
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    return std::move(*rows).value_or(std::vector<Row>{});
}

// Makes one record per row, in the order the API sent them; `fill` cannot reject a row, so an
// unreadable cell never shortens the list.
template <class Record, class Fill>
Result<std::vector<Record>> breakdown(std::string_view access_token, const ReportQuery& query,
                                      const http::ClientFactory& factory, Fill fill) {
    auto rows = rows_of(access_token, query, factory);
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    std::vector<Record> out;
    out.reserve(rows->size());
    for (const Row& row : *rows)
        out.push_back(fill(row));
    return out;
}

}  // namespace

std::pair<std::string, std::string> recent_date_range(std::int64_t days,
                                                      const support::Clock& clock) {
    // A clock before 1970 counts as 1970, while the start may still fall earlier: at 3600 with 28
    // days it is -2415600.
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    const std::int64_t back = support::time::saturating_mul(days, kSecondsPerDay);
    const std::int64_t start = support::time::saturating_sub(now, back);
    // Both dates are UTC. With `days` 28 and a clock at 1700000000, the start is 1697580800,
    // giving 2023-10-17 and 2023-11-14.
    return {calendar_date(floor_div(start, kSecondsPerDay)),
            calendar_date(floor_div(now, kSecondsPerDay))};
}

// Sends one report request for the signed-in channel. An empty optional means there was nothing to
// report; a returned list has at least one row.
Result<std::optional<std::vector<Row>>> fetch_report(std::string_view access_token,
                                                     const ReportQuery& query,
                                                     const http::ClientFactory& factory) {
    http::Request request;
    request.url = fmt::format("{}/v2/reports", endpoints::kAnalyticsApiOrigin);
    request.query = {{"ids", "channel==MINE"},
                     {"startDate", query.start_date},
                     {"endDate", query.end_date},
                     {"metrics", query.metrics}};
    if (query.dimensions)
        request.query.emplace_back("dimensions", *query.dimensions);
    if (query.sort)
        request.query.emplace_back("sort", *query.sort);
    if (query.max_results)
        request.query.emplace_back("maxResults", *query.max_results);
    request.bearer = std::string(access_token);

    const auto unreachable = [](const std::string& detail) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Network,
                         fmt::format("failed to reach the YouTube Analytics API: {}", detail)});
    };
    auto client = factory.client();
    if (!client)
        return unreachable(client.error().message);
    auto response = client->send(request);
    // A failure without an answer has no head, so it must leave here before the status is read
    // from it.
    if (!response && response.error().no_answer())
        return unreachable(response.error().message);

    // The status may come from an answer whose body could not be read. Testing for denied access
    // first means such an answer still counts as AuthorizationRequired, not as a network failure.
    const int status = response ? response->status : response.error().head->status;
    if (provider_http::is_access_denied(status)) {
        return std::unexpected(YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                                            std::string(messages::kAccessDenied)});
    }
    // Past this check `response` holds a full answer, which the 429 branch and the parsing depend
    // on.
    if (!response) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Network,
                         fmt::format("failed to read the YouTube Analytics API response: {}",
                                     response.error().message)});
    }
    if (status == 429) {
        return std::unexpected(YoutubeError{YoutubeErrorKind::RateLimited,
                                            provider_http::rate_limited_message(*response)});
    }
    // A rejected query is treated as a report without data, so a 400 leaves its section empty
    // instead of failing the whole analytics call.
    if (status == 400)
        return std::optional<std::vector<Row>>{};
    if (status < 200 || status > 299) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Network,
                         fmt::format("YouTube Analytics API request failed with status {}",
                                     http::status_text(status))});
    }
    auto answer = support::json::from_text<ReportsResponse>(response->body);
    if (!answer) {
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network,
            "failed to parse the YouTube Analytics API response: " + answer.error().to_string()});
    }
    // Missing and empty `rows` are folded into one case, the same as for a 400.
    if (!answer->rows || answer->rows->empty())
        return std::optional<std::vector<Row>>{};
    return std::move(answer->rows);
}

std::string label_cell(const Row& row, std::size_t column) {
    const nlohmann::json* value = cell(row, column);
    if (value == nullptr || !value->is_string())
        return {};
    return value->get<std::string>();
}

// Reads a cell as a count within the range of uint64: a missing or non-numeric cell and a negative
// number give 0, and fractions are cut, so 183.7 becomes 183.
std::uint64_t count_cell(const Row& row, std::size_t column) {
    const nlohmann::json* value = cell(row, column);
    if (value == nullptr || !value->is_number())
        return 0;
    // Must come before the signed test, since is_number_integer is also true for unsigned values;
    // one above the int64 maximum would otherwise turn negative and read as 0.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    const double d = value->get<double>();
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, and NaN compares
    // false in both range tests, so it is tested for separately.
    if (std::isnan(d) || d <= 0.0)
        return 0;
    // 2^64: the first value beyond the range.
    if (d >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

// Unlike count_cell, this keeps fractions and negative numbers as they are.
double fraction_cell(const Row& row, std::size_t column) {
    const nlohmann::json* value = cell(row, column);
    if (value == nullptr || !value->is_number())
        return 0.0;
    return value->get<double>();
}

Result<types::YoutubeAnalyticsTotals> fetch_totals(std::string_view access_token,
                                                   const std::string& start_date,
                                                   const std::string& end_date,
                                                   const http::ClientFactory& factory) {
    // No dimension is requested, so the answer is a single row of totals whose column 0 is already
    // a metric.
    auto rows = rows_of(access_token,
                        {.metrics = "views,estimatedMinutesWatched,averageViewDuration,"
                                    "averageViewPercentage,subscribersGained,subscribersLost,"
                                    "likes,comments,shares",
                         .start_date = start_date,
                         .end_date = end_date},
                        factory);
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    types::YoutubeAnalyticsTotals totals;
    // Having no row is a success: the default totals go back, and the caller decides whether that
    // means no activity.
    if (rows->empty())
        return totals;
    const Row& row = rows->front();
    totals.views = count_cell(row, 0);
    totals.estimated_minutes_watched = count_cell(row, 1);
    totals.average_view_duration_seconds = count_cell(row, 2);
    totals.average_view_percentage = fraction_cell(row, 3);
    totals.subscribers_gained = count_cell(row, 4);
    totals.subscribers_lost = count_cell(row, 5);
    totals.likes = count_cell(row, 6);
    totals.comments = count_cell(row, 7);
    totals.shares = count_cell(row, 8);
    return totals;
}

// `dimension` is both the grouping and the sort key, so points come oldest first; column 0 is then
// the date and the metrics start at column 1.
Result<std::vector<types::YoutubeAnalyticsTrendPoint>> fetch_trend(
    std::string_view access_token, const std::string& dimension, const std::string& start_date,
    const std::string& end_date, const http::ClientFactory& factory) {
    return breakdown<types::YoutubeAnalyticsTrendPoint>(
        access_token,
        {.metrics = "views,estimatedMinutesWatched",
         .dimensions = dimension,
         .start_date = start_date,
         .end_date = end_date,
         .sort = dimension},
        factory, [](const Row& row) {
            return types::YoutubeAnalyticsTrendPoint{label_cell(row, 0), count_cell(row, 1),
                                                     count_cell(row, 2)};
        });
}

// The leading minus sorts descending, so the limit of 10 keeps the most viewed videos.
Result<std::vector<types::YoutubeAnalyticsVideo>> fetch_top_videos(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const http::ClientFactory& factory) {
    return breakdown<types::YoutubeAnalyticsVideo>(
        access_token,
        {.metrics = "views,estimatedMinutesWatched,likes,comments,shares",
         .dimensions = "video",
         .start_date = start_date,
         .end_date = end_date,
         .sort = "-views",
         .max_results = "10"},
        factory, [](const Row& row) {
            // The fields are filled by position, so their declaration order must match the metrics
            // named above.
            return types::YoutubeAnalyticsVideo{label_cell(row, 0), count_cell(row, 1),
                                                count_cell(row, 2), count_cell(row, 3),
                                                count_cell(row, 4), count_cell(row, 5)};
        });
}

Result<std::vector<types::YoutubeAnalyticsCountryBreakdown>> fetch_countries(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const http::ClientFactory& factory) {
    return breakdown<types::YoutubeAnalyticsCountryBreakdown>(
        access_token,
        {.metrics = "views",
         .dimensions = "country",
         .start_date = start_date,
         .end_date = end_date,
         .sort = "-views",
         .max_results = "10"},
        factory, [](const Row& row) {
            return types::YoutubeAnalyticsCountryBreakdown{label_cell(row, 0), count_cell(row, 1)};
        });
}

// No row limit is set here, so every row the API answers with is kept, most viewed first.
Result<std::vector<types::YoutubeAnalyticsDeviceBreakdown>> fetch_device_types(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const http::ClientFactory& factory) {
    return breakdown<types::YoutubeAnalyticsDeviceBreakdown>(
        access_token,
        {.metrics = "views",
         .dimensions = "deviceType",
         .start_date = start_date,
         .end_date = end_date,
         .sort = "-views"},
        factory, [](const Row& row) {
            return types::YoutubeAnalyticsDeviceBreakdown{label_cell(row, 0), count_cell(row, 1)};
        });
}

// Also without a row limit; the label is the source type exactly as received.
Result<std::vector<types::YoutubeAnalyticsTrafficSourceBreakdown>> fetch_traffic_sources(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const http::ClientFactory& factory) {
    return breakdown<types::YoutubeAnalyticsTrafficSourceBreakdown>(
        access_token,
        {.metrics = "views",
         .dimensions = "insightTrafficSourceType",
         .start_date = start_date,
         .end_date = end_date,
         .sort = "-views"},
        factory, [](const Row& row) {
            return types::YoutubeAnalyticsTrafficSourceBreakdown{label_cell(row, 0),
                                                                 count_cell(row, 1)};
        });
}

}  // namespace brindlecove::connectors::youtube::analytics_api
