#pragma once

// The metrics mapping of the Spotify for Artists harvest (s4a-metrics.json among the shipped
// resources), the per-metric results, and the pure steps of reading a metric: from a page's
// visible text, or from a JSON answer through a JSON pointer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::spotify_artist::metrics_mapping {

enum class MetricKind { Count, List, Series };
enum class FromKind { JsonPointer, DomText };

constexpr auto json_enum(std::type_identity<MetricKind>) {
    return support::json::enumeration<MetricKind>(
        "MetricKind",
        {{MetricKind::Count, "count"}, {MetricKind::List, "list"}, {MetricKind::Series, "series"}});
}
constexpr auto json_enum(std::type_identity<FromKind>) {
    return support::json::enumeration<FromKind>(
        "FromKind", {{FromKind::JsonPointer, "json_pointer"}, {FromKind::DomText, "dom_text"}});
}

struct MetricSource {
    std::string key;
    MetricKind kind = MetricKind::Count;
    std::string url;   // blank: no source configured yet
    std::string from;  // dom_text: the label after the figure; json_pointer: an RFC 6901 pointer
    std::optional<FromKind> from_kind;  // none reads as json_pointer

    FromKind source() const { return from_kind.value_or(FromKind::JsonPointer); }

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<MetricSource>(
            "MetricSource", field("key", &MetricSource::key), field("kind", &MetricSource::kind),
            field("url", &MetricSource::url), field("from", &MetricSource::from),
            field("from_kind", &MetricSource::from_kind));
    }
};

struct MetricsMapping {
    std::uint32_t version = 0;
    std::vector<MetricSource> metrics;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<MetricsMapping>("MetricsMapping",
                                                     field("version", &MetricsMapping::version),
                                                     field("metrics", &MetricsMapping::metrics));
    }
};

// The mapping file's text, or the reader's error text (naming the line and column).
std::expected<MetricsMapping, std::string> parse_mapping(std::string_view text);

struct ResolvedMetric {
    std::string key;
    MetricKind kind = MetricKind::Count;
    bool resolved = false;
    nlohmann::ordered_json value;  // null when skipped
    std::optional<std::string> reason;
};
// {"key","kind","resolved","value","reason"}
void to_json(nlohmann::ordered_json& out, const ResolvedMetric& metric);

ResolvedMetric resolved(const MetricSource& metric, nlohmann::ordered_json value);
ResolvedMetric skipped(const MetricSource& metric, std::string reason);

// Whether `url` is an https address on spotify.com or a host under it: the only addresses that
// ever get the session's cookies.
bool is_spotify_address(std::string_view url);

// The figure before the metric's label in the page text: a number for "count", the last line
// for "list" and "series"; else the reason it was not read.
std::expected<nlohmann::ordered_json, std::string> resolve_metric_from_dom(
    const MetricSource& metric, std::string_view text);

// RFC 6901 selection: the empty pointer selects the whole document; a pointer that does not
// start with '/', or names nothing, selects nothing.
std::optional<nlohmann::ordered_json> select(const nlohmann::ordered_json& document,
                                             std::string_view pointer);

// The stored cookie texts as one Cookie header: each text's name=value part, trimmed, empty
// ones dropped, joined with "; ".
std::string build_cookie_header(const std::vector<std::string>& cookie_texts);

// A body as quoted in a message: trimmed, and cut to 300 characters followed by "…".
std::string body_excerpt(std::string_view body);

}  // namespace brindlecove::connectors::spotify_artist::metrics_mapping
