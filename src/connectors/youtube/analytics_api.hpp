#pragma once

// The YouTube Analytics API v2 reports behind Creator Analytics. Each report is one GET of
// /v2/reports for the signed-in channel; columns are taken by position (the dimension first,
// then the metrics in the order asked for). A 400 answer, an answer without `rows` and an
// empty `rows` all mean no data. Nothing here caches or renews tokens.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/youtube/analytics_types.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::analytics_api {

template <class T>
using Result = std::expected<T, types::YoutubeError>;

using Row = std::vector<nlohmann::json>;

namespace messages {
inline constexpr std::string_view kAccessDenied =
    "YouTube Analytics access was denied. Please reconnect.";
}

// The window of the last `days` days as (start, end), YYYY-MM-DD in UTC: the end is today, the
// start exactly `days` calendar days before it.
std::pair<std::string, std::string> recent_date_range(
    std::int64_t days, const support::Clock& clock = support::system_clock());

struct ReportQuery {
    std::string metrics;
    std::optional<std::string> dimensions;
    std::string start_date;
    std::string end_date;
    std::optional<std::string> sort;
    std::optional<std::string> max_results;
};

// The report's rows, none when it has no data.
Result<std::optional<std::vector<Row>>> fetch_report(std::string_view access_token,
                                                     const ReportQuery& query,
                                                     const support::http::ClientFactory& http);

// Cell readers: a label is a JSON string (anything else is the empty text); a count is a JSON
// number truncated toward zero, negative or NaN as 0, beyond 64 bits as the largest value,
// anything else 0; a fraction is a JSON number unchanged, anything else 0.0.
std::string label_cell(const Row& row, std::size_t column);
std::uint64_t count_cell(const Row& row, std::size_t column);
double fraction_cell(const Row& row, std::size_t column);

Result<types::YoutubeAnalyticsTotals> fetch_totals(std::string_view access_token,
                                                   const std::string& start_date,
                                                   const std::string& end_date,
                                                   const support::http::ClientFactory& http);

// `dimension` is "day" or "month", sent as both the dimension and the sort.
Result<std::vector<types::YoutubeAnalyticsTrendPoint>> fetch_trend(
    std::string_view access_token, const std::string& dimension, const std::string& start_date,
    const std::string& end_date, const support::http::ClientFactory& http);

Result<std::vector<types::YoutubeAnalyticsVideo>> fetch_top_videos(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const support::http::ClientFactory& http);

Result<std::vector<types::YoutubeAnalyticsCountryBreakdown>> fetch_countries(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const support::http::ClientFactory& http);

Result<std::vector<types::YoutubeAnalyticsDeviceBreakdown>> fetch_device_types(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const support::http::ClientFactory& http);

Result<std::vector<types::YoutubeAnalyticsTrafficSourceBreakdown>> fetch_traffic_sources(
    std::string_view access_token, const std::string& start_date, const std::string& end_date,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::youtube::analytics_api
