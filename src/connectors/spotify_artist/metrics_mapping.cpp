/*
 * Turns the mapping's JSON text into MetricSource entries and reads a metric's value, either from
 * a page's visible text or from a JSON document through a pointer. The outcome is wrapped by
 * resolved, with a value and no reason, or by skipped, with a null value and a reason. Separate
 * helpers check an address, build a cookie header and shorten a body for messages.
 */
#include "connectors/spotify_artist/metrics_mapping.hpp"

#include <fmt/format.h>

#include "connectors/spotify_artist/page_text.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::metrics_mapping {

namespace {

constexpr std::string_view kNotFound =
    "Spotify's page for \"{}\" loaded, but the expected text (\"{}\") wasn't found. Spotify may "
    "have changed the page.";
constexpr std::string_view kNotANumber =
    "Found text for \"{}\" but couldn't read it as a number: {}";
constexpr std::size_t kExcerptCharacters = 300;

std::string not_found(const MetricSource& metric) {
    return fmt::format(fmt::runtime(kNotFound), metric.key, metric.from);
}

}  // namespace

std::expected<MetricsMapping, std::string> parse_mapping(std::string_view text) {
    auto mapping = support::json::from_text<MetricsMapping>(text);
    if (!mapping)
        return std::unexpected(mapping.error().to_string());
    return std::move(*mapping);
}

void to_json(nlohmann::ordered_json& out, const ResolvedMetric& metric) {
    out = nlohmann::ordered_json::object();
    out["key"] = metric.key;
    out["kind"] = support::json::to_json(metric.kind);
    out["resolved"] = metric.resolved;
    out["value"] = metric.value;
    out["reason"] =
        metric.reason ? nlohmann::ordered_json(*metric.reason) : nlohmann::ordered_json();
}

ResolvedMetric resolved(const MetricSource& metric, nlohmann::ordered_json value) {
    return {metric.key, metric.kind, true, std::move(value), std::nullopt};
}

ResolvedMetric skipped(const MetricSource& metric, std::string reason) {
    return {metric.key, metric.kind, false, nullptr, std::move(reason)};
}

bool is_spotify_address(std::string_view url) {
    auto parsed = support::url::parse(url);
    if (!parsed || parsed->scheme != "https" || !parsed->host)
        return false;
    const std::string& host = *parsed->host;
    constexpr std::string_view kDomain = "spotify.com";
    // The character before the suffix has to be a dot: open.spotify.com has one at index 16 - 11 -
    // 1 = 4 and passes, notspotify.com has a t at index 2 and fails. The size test comes first so
    // that the subtraction can't wrap around.
    return host == kDomain || (host.size() > kDomain.size() && host.ends_with(kDomain) &&
                               host[host.size() - kDomain.size() - 1] == '.');
}

std::expected<nlohmann::ordered_json, std::string> resolve_metric_from_dom(
    const MetricSource& metric, std::string_view text) {
    // An empty label would match at any place in the text, so it's treated as not found.
    if (metric.from.empty())
        return std::unexpected(not_found(metric));
    const std::size_t at = page_text::find_ignore_ascii_case(text, metric.from);
    if (at == std::string_view::npos)
        return std::unexpected(not_found(metric));
    // For a list, the lines Top song, Hello and Tracks with the label Tracks give Hello. Without
    // this trim, the line feed just before Tracks would be the last one found below and the line
    // would come out empty.
    const std::string_view before = support::text::trim_end(text.substr(0, at));
    if (metric.kind == MetricKind::Count) {
        const auto digits = page_text::trailing_figure_digits(before, false);
        if (!digits)
            return std::unexpected(not_found(metric));
        auto number = page_text::parse_u64(*digits);
        if (!number)
            return std::unexpected(
                fmt::format(fmt::runtime(kNotANumber), metric.key, number.error()));
        return nlohmann::ordered_json(*number);
    }
    const std::size_t line_feed = before.rfind('\n');
    const std::string_view line = support::text::trim(
        line_feed == std::string_view::npos ? before : before.substr(line_feed + 1));
    if (line.empty())
        return std::unexpected(not_found(metric));
    return nlohmann::ordered_json(std::string(line));
}

std::optional<nlohmann::ordered_json> select(const nlohmann::ordered_json& document,
                                             std::string_view pointer) {
    if (pointer.empty())
        return document;
    if (!pointer.starts_with('/'))
        return std::nullopt;
    // The pointer's constructor throws on a bad escape such as ~2, and the lookup can throw on a
    // bad array index; both count as selecting nothing.
    try {
        const nlohmann::ordered_json::json_pointer path{std::string(pointer)};
        if (!document.contains(path))
            return std::nullopt;
        return document.at(path);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string build_cookie_header(const std::vector<std::string>& cookie_texts) {
    std::string header;
    for (const std::string& text : cookie_texts) {
        // Without a semicolon, find gives npos and the whole text is kept. The texts "a=1; Path=/"
        // and "b=2" give the header "a=1; b=2".
        const std::string_view pair =
            support::text::trim(std::string_view(text).substr(0, text.find(';')));
        if (pair.empty())
            continue;
        if (!header.empty())
            header += "; ";
        header += pair;
    }
    return header;
}

std::string body_excerpt(std::string_view body) {
    // Invalid bytes are replaced first, so the walk below counts whole code points and the cut
    // can't fall inside one.
    const std::string text = support::text::from_utf8_lossy(body);
    const std::string_view trimmed = support::text::trim(text);
    std::size_t at = 0;
    for (std::size_t count = 0; at < trimmed.size(); ++count) {
        // Reached only when text remains after 300 characters: exactly 300 come back whole, 301
        // are cut and get the ellipsis.
        if (count == kExcerptCharacters)
            return std::string(trimmed.substr(0, at)) + "\xe2\x80\xa6";
        const auto point = support::text::decode_at(trimmed, at);
        // The fallback of 1 keeps the loop moving if a position can't be decoded.
        at += point ? point->length : 1;
    }
    return std::string(trimmed);
}

}  // namespace brindlecove::connectors::spotify_artist::metrics_mapping
