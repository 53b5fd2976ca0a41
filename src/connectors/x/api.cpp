/*
 * Turns two GET requests into page records. Each fetch goes through get_record, which builds a
 * client, sends the request and hands the answer to read_body and then read_answer; profile_from
 * or summary_from maps the parsed wire record. The first step to fail ends the chain and its
 * XError is returned unchanged. The caller supplies the user id that the posts request needs.
 */
#include "connectors/x/api.hpp"

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/framework/response_shape.hpp"
#include "connectors/x/endpoints.hpp"
#include "connectors/x/oauth.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::x::api {

namespace http = support::http;
using types::XError;
using types::XErrorKind;

// Takes the record by value so that its strings can be moved out. Absence is kept at two levels:
// no public_metrics object gives no metrics, while an object lacking only tweet_count gives
// metrics with just that counter absent.
types::XProfile profile_from(UserData data) {
    std::optional<types::XPublicMetrics> metrics;
    if (data.public_metrics) {
        metrics = types::XPublicMetrics{.followers_count = data.public_metrics->followers_count,
                                        .following_count = data.public_metrics->following_count,
                                        .tweet_count = data.public_metrics->tweet_count,
                                        .listed_count = data.public_metrics->listed_count};
    }
    return {.id = std::move(data.id),
            .name = std::move(data.name),
            .username = std::move(data.username),
            .profile_image_url = std::move(data.profile_image_url),
            .public_metrics = metrics,
            .verified = data.verified,
            .created_at = std::move(data.created_at)};
}

// Follows the absence rule of profile_from: missing metrics are not turned into zeros, which would
// read as real counts.
types::XPostSummary summary_from(TweetItem item) {
    std::optional<types::XPostMetrics> metrics;
    if (item.public_metrics) {
        metrics = types::XPostMetrics{.retweet_count = item.public_metrics->retweet_count,
                                      .reply_count = item.public_metrics->reply_count,
                                      .like_count = item.public_metrics->like_count,
                                      .quote_count = item.public_metrics->quote_count};
    }
    return {.id = std::move(item.id),
            .text = std::move(item.text),
            .created_at = std::move(item.created_at),
            .public_metrics = metrics};
}

Result<std::pair<int, std::string>> read_body(
    std::expected<http::Response, http::HttpError> answer) {
    if (!answer) {
        const std::string_view context = answer.error().no_answer()
                                             ? "failed to reach the X API"
                                             : "failed to read the X API response";
        return std::unexpected(
            types::network(fmt::format("{}: {}", context, answer.error().message)));
    }
    // Any status passes as a success here, 404 and 500 included; read_answer judges it.
    return std::pair{answer->status, std::move(answer->body)};
}

XError parse_api_error(int status, std::string_view body) {
    const auto failed = [status](std::string_view text) {
        return types::network(
            fmt::format("{} (status {}): {}", kRequestFailed, http::status_text(status), text));
    };
    // Each entry gives its first present text in the order message, detail, title, and an entry
    // with none is dropped. Entries with message A and title B, with detail C, and with nothing
    // give "A; C".
    if (auto listed = support::json::from_text<ErrorsArrayBody>(body)) {
        std::vector<std::string> texts;
        for (auto& item : listed->errors) {
            if (item.message)
                texts.push_back(std::move(*item.message));
            else if (item.detail)
                texts.push_back(std::move(*item.detail));
            else if (item.title)
                texts.push_back(std::move(*item.title));
        }
        // An array without any text must not end the search, or nothing would follow the status in
        // the message.
        if (!texts.empty())
            return failed(fmt::format("{}", fmt::join(texts, "; ")));
    }
    // Both members are optional, so a body can parse and still hold neither; control then falls
    // through to the unknown-shape message.
    if (auto problem = support::json::from_text<ProblemDetails>(body)) {
        if (problem->detail)
            return failed(*problem->detail);
        if (problem->title)
            return failed(*problem->title);
    }
    return types::network(
        connectors::framework::unknown_shape_message(kRequestFailed, status, body));
}

template <class Record>
Result<Record> read_answer(int status, std::string_view body) {
    // Must precede the range check: 401 and 403 also lie outside 200 to 299 and would end as
    // Network, hiding that a new sign-in is needed.
    if (connectors::framework::provider_http::is_access_denied(status)) {
        return std::unexpected(
            XError{XErrorKind::AuthorizationRequired, std::string(types::messages::kAccessDenied)});
    }
    if (status < 200 || status > 299)
        return std::unexpected(parse_api_error(status, body));
    auto record = support::json::from_text<Record>(body);
    if (!record) {
        return std::unexpected(types::network(
            fmt::format("failed to parse the X API response: {}", record.error().to_string())));
    }
    return std::move(*record);
}

// The template's body is in this source file, so other files can link only to the instantiations
// listed here; another record type used elsewhere needs its own line.
template Result<UsersMeResponse> read_answer<UsersMeResponse>(int, std::string_view);
template Result<UserTweetsResponse> read_answer<UserTweetsResponse>(int, std::string_view);

namespace {

// The path is appended to the origin as it stands, so variable parts must arrive encoded. A client
// is built for each call, and if that fails no request is sent.
template <class Record>
Result<Record> get_record(std::string path, http::Pairs query, std::string_view access_token,
                          const http::ClientFactory& factory) {
    auto client = oauth::client(factory);
    if (!client)
        return std::unexpected(std::move(client.error()));
    http::Request get;
    get.url = fmt::format("{}{}", endpoints::kApiOrigin, path);
    get.query = std::move(query);
    get.bearer = std::string(access_token);
    auto answer = read_body(client->send(get));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_answer<Record>(answer->first, answer->second);
}

}  // namespace

Result<types::XProfile> fetch_profile(std::string_view access_token,
                                      const http::ClientFactory& factory) {
    auto read = get_record<UsersMeResponse>(std::string(endpoints::kUsersMePath),
                                            {{"user.fields", std::string(kUserFields)}},
                                            access_token, factory);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return profile_from(std::move(read->data));
}

Result<std::vector<types::XPostSummary>> fetch_recent_posts(std::string_view access_token,
                                                            std::string_view user_id,
                                                            const http::ClientFactory& factory) {
    // The id is encoded as one path segment, since a slash in it would otherwise change which path
    // is requested.
    auto read = get_record<UserTweetsResponse>(
        fmt::format("/2/users/{}/tweets", support::url::encode_path_segment(user_id)),
        {{"max_results", std::string(kMaxResults)}, {"tweet.fields", std::string(kTweetFields)}},
        access_token, factory);
    if (!read)
        return std::unexpected(std::move(read.error()));
    // Posts keep the order of the answer; an answer with no posts gives an empty list, not an
    // error.
    std::vector<types::XPostSummary> posts;
    posts.reserve(read->data.size());
    for (auto& item : read->data)
        posts.push_back(summary_from(std::move(item)));
    return posts;
}

}  // namespace brindlecove::connectors::x::api
