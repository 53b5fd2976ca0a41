/*
 * Plain value types that nest into one record: YoutubeCreatorAnalytics holds a single totals
 * record, two trend lists sharing one point type, and four lists of breakdowns by video, country,
 * device and traffic source. Each type pairs its JSON keys with its members in json_fields, which
 * keeps the mapping next to the data it describes. The defaults are zero, empty or false, so a
 * freshly made record is a valid "no figures" value, and unavailable() builds on that.
 */
#pragma once

// The records of the Creator Analytics view: the channel's figures over the last 28 days and
// the monthly trend of the last 365, as the page receives them and as the extras cache keeps
// them. Every key is required on reading except `unavailableReason`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace brindlecove::connectors::youtube::types {

// Sums for the whole range rather than per day. Gains and losses of subscribers stay apart because
// the counts are unsigned: 3 gained and 5 lost has a net of -2, which these members could not
// hold.
struct YoutubeAnalyticsTotals {
    std::uint64_t views = 0;
    std::uint64_t estimated_minutes_watched = 0;
    std::uint64_t average_view_duration_seconds = 0;
    // The one member kept as a double, so a value such as 41.7 survives; the whole-number members
    // would cut it to 41.
    double average_view_percentage = 0.0;
    std::uint64_t subscribers_gained = 0;
    std::uint64_t subscribers_lost = 0;
    std::uint64_t likes = 0;
    std::uint64_t comments = 0;
    std::uint64_t shares = 0;

    // Compares member by member, the double exactly, so a NaN percentage would make a record
    // unequal even to itself.
    bool operator==(const YoutubeAnalyticsTotals&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = YoutubeAnalyticsTotals;
        // The strings are the keys the page and the cache see. A member can be renamed freely, but
        // changing a key breaks both readers. A new member needs an entry here too, or it takes
        // part in == without ever reaching the JSON.
        return support::json::record<T>(
            "YoutubeAnalyticsTotals", field("views", &T::views),
            field("estimatedMinutesWatched", &T::estimated_minutes_watched),
            field("averageViewDurationSeconds", &T::average_view_duration_seconds),
            field("averageViewPercentage", &T::average_view_percentage),
            field("subscribersGained", &T::subscribers_gained),
            field("subscribersLost", &T::subscribers_lost), field("likes", &T::likes),
            field("comments", &T::comments), field("shares", &T::shares));
    }
};

// One type serves both daily_trend and monthly_trend; nothing in a point says which it is, so only
// the list holding it tells a day from a month.
struct YoutubeAnalyticsTrendPoint {
    std::string period;  // the day or month exactly as the report gives it
    std::uint64_t views = 0;
    std::uint64_t estimated_minutes_watched = 0;

    bool operator==(const YoutubeAnalyticsTrendPoint&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = YoutubeAnalyticsTrendPoint;
        return support::json::record<P>(
            "YoutubeAnalyticsTrendPoint", field("period", &P::period), field("views", &P::views),
            field("estimatedMinutesWatched", &P::estimated_minutes_watched));
    }
};

// Carries the id but no title or thumbnail, so those have to come from elsewhere, matched by
// video_id.
struct YoutubeAnalyticsVideo {
    std::string video_id;
    std::uint64_t views = 0;
    std::uint64_t estimated_minutes_watched = 0;
    std::uint64_t likes = 0;
    std::uint64_t comments = 0;
    std::uint64_t shares = 0;

    bool operator==(const YoutubeAnalyticsVideo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using V = YoutubeAnalyticsVideo;
        return support::json::record<V>(
            "YoutubeAnalyticsVideo", field("videoId", &V::video_id), field("views", &V::views),
            field("estimatedMinutesWatched", &V::estimated_minutes_watched),
            field("likes", &V::likes), field("comments", &V::comments),
            field("shares", &V::shares));
    }
};

// Only views are kept per country, with no share of the total; a percentage has to be worked out
// from the list.
struct YoutubeAnalyticsCountryBreakdown {
    std::string country_code;
    std::uint64_t views = 0;

    bool operator==(const YoutubeAnalyticsCountryBreakdown&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = YoutubeAnalyticsCountryBreakdown;
        return support::json::record<C>("YoutubeAnalyticsCountryBreakdown",
                                        field("countryCode", &C::country_code),
                                        field("views", &C::views));
    }
};

// Same shape as the country record but a type of its own, so the two lists cannot be mixed up and
// the JSON key stays specific.
struct YoutubeAnalyticsDeviceBreakdown {
    std::string device_type;
    std::uint64_t views = 0;

    bool operator==(const YoutubeAnalyticsDeviceBreakdown&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = YoutubeAnalyticsDeviceBreakdown;
        return support::json::record<D>("YoutubeAnalyticsDeviceBreakdown",
                                        field("deviceType", &D::device_type),
                                        field("views", &D::views));
    }
};

// The source is kept as text rather than an enum, so a value not known in advance still fits.
struct YoutubeAnalyticsTrafficSourceBreakdown {
    std::string traffic_source_type;
    std::uint64_t views = 0;

    bool operator==(const YoutubeAnalyticsTrafficSourceBreakdown&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = YoutubeAnalyticsTrafficSourceBreakdown;
        return support::json::record<S>("YoutubeAnalyticsTrafficSourceBreakdown",
                                        field("trafficSourceType", &S::traffic_source_type),
                                        field("views", &S::views));
    }
};

struct YoutubeCreatorAnalytics {
    // False by default, so a record must be marked available explicitly once its figures are
    // filled in.
    bool available = false;
    std::optional<std::string> unavailable_reason;  // null whenever `available`
    std::string range_start;                        // YYYY-MM-DD (UTC)
    std::string range_end;
    YoutubeAnalyticsTotals totals;
    std::vector<YoutubeAnalyticsTrendPoint> daily_trend;
    std::vector<YoutubeAnalyticsTrendPoint> monthly_trend;
    std::vector<YoutubeAnalyticsVideo> top_videos;
    std::vector<YoutubeAnalyticsCountryBreakdown> countries;
    std::vector<YoutubeAnalyticsDeviceBreakdown> device_types;
    std::vector<YoutubeAnalyticsTrafficSourceBreakdown> traffic_sources;
    // Seconds, unlike the text dates above; unavailable() takes the time as an argument instead of
    // reading a clock.
    std::int64_t cached_at_unix = 0;

    // Includes cached_at_unix, so two records with the same figures but different stamps are not
    // equal.
    bool operator==(const YoutubeCreatorAnalytics&) const = default;

    // The form shown instead of figures: zero totals, empty lists, stamped `now_unix`.
    static YoutubeCreatorAnalytics unavailable(std::string range_start, std::string range_end,
                                               std::string reason, std::int64_t now_unix);

    static constexpr auto json_fields() {
        using support::json::field;
        using A = YoutubeCreatorAnalytics;
        // The nested records and lists are named here only by key; their own keys come from the
        // json_fields of their types.
        return support::json::record<A>(
            "YoutubeCreatorAnalytics", field("available", &A::available),
            field("unavailableReason", &A::unavailable_reason),
            field("rangeStart", &A::range_start), field("rangeEnd", &A::range_end),
            field("totals", &A::totals), field("dailyTrend", &A::daily_trend),
            field("monthlyTrend", &A::monthly_trend), field("topVideos", &A::top_videos),
            field("countries", &A::countries), field("deviceTypes", &A::device_types),
            field("trafficSources", &A::traffic_sources),
            field("cachedAtUnix", &A::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const YoutubeCreatorAnalytics& analytics);

}  // namespace brindlecove::connectors::youtube::types
