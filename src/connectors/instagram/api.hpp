#pragma once

// The Instagram connector's side of the Graph API, version 21.0: finding the Instagram
// professional account linked to a Facebook Page, and reading that account's profile and its
// latest media. Each call takes the Instagram access token, sends it only as a bearer token,
// builds its own client (30 seconds a request) and is never retried. The Instagram user id
// fills exactly one path segment, percent-encoded, dots included. Every wire reader is strict:
// a required member missing or null, a member of the wrong type or given twice fails the whole
// answer with Network "failed to parse the Facebook Graph API response: {}".

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/framework/meta_graph/paging.hpp"
#include "connectors/instagram/types.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::instagram::api {

template <class T>
using Result = std::expected<T, types::InstagramError>;

// The Graph API host and the version segment of every Graph call of this connector.
inline constexpr std::string_view kGraphBase = "https://graph.facebook.com/v21.0";

// What the connector says in the shared layer's texts.
inline constexpr connectors::framework::meta_graph::Wording kWording{
    .api = types::messages::kGraphApi,
    .access_denied = types::messages::kAccessDenied,
    .token_rejected = types::messages::kTokenRejected,
};

// The most requests one Page search sends, and the Pages asked for in each.
inline constexpr std::size_t kPageSearchBudget = 20;
inline constexpr std::string_view kPageSearchLimit = "100";
// The media one read asks for.
inline constexpr std::string_view kMediaLimit = "25";

// ---- Wire records ----

struct InstagramBusinessAccountRef {
    std::string id;

    static constexpr auto json_fields() {
        return support::json::record<InstagramBusinessAccountRef>(
            "InstagramBusinessAccountRef",
            support::json::field("id", &InstagramBusinessAccountRef::id));
    }
};

struct AccountItem {
    std::string id;
    std::optional<InstagramBusinessAccountRef> instagram_business_account;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<AccountItem>(
            "AccountItem", field("id", &AccountItem::id),
            field("instagram_business_account", &AccountItem::instagram_business_account));
    }
};

struct AccountsListResponse {
    std::vector<AccountItem> data;
    std::optional<connectors::framework::meta_graph::Paging> paging;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<AccountsListResponse>(
            "AccountsListResponse", field("data", &AccountsListResponse::data).or_empty(),
            field("paging", &AccountsListResponse::paging));
    }
};

struct ProfileResponse {
    std::string id;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> biography;
    std::optional<std::string> profile_picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> follows_count;
    std::optional<std::uint64_t> media_count;
    std::optional<std::string> website;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = ProfileResponse;
        return support::json::record<P>(
            "ProfileResponse", field("id", &P::id), field("username", &P::username),
            field("name", &P::name), field("biography", &P::biography),
            field("profile_picture_url", &P::profile_picture_url),
            field("followers_count", &P::followers_count),
            field("follows_count", &P::follows_count), field("media_count", &P::media_count),
            field("website", &P::website));
    }
};

struct MediaItem {
    std::string id;
    std::optional<std::string> caption;
    std::string media_type;
    std::optional<std::string> media_url;
    std::optional<std::string> thumbnail_url;
    std::string permalink;
    std::string timestamp;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comments_count;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = MediaItem;
        return support::json::record<M>(
            "MediaItem", field("id", &M::id), field("caption", &M::caption),
            field("media_type", &M::media_type), field("media_url", &M::media_url),
            field("thumbnail_url", &M::thumbnail_url), field("permalink", &M::permalink),
            field("timestamp", &M::timestamp), field("like_count", &M::like_count),
            field("comments_count", &M::comments_count));
    }
};

struct MediaListResponse {
    std::vector<MediaItem> data;

    static constexpr auto json_fields() {
        return support::json::record<MediaListResponse>(
            "MediaListResponse", support::json::field("data", &MediaListResponse::data).or_empty());
    }
};

// The connector's records made of the wire records, member for member.
types::InstagramProfile to_profile(ProfileResponse&& profile);
types::InstagramMediaSummary to_media_summary(MediaItem&& item);

// ---- Reads ----

// Status, Retry-After and body of an answer whose status arrived; Network "failed to read the
// Facebook Graph API response: {}" when the body could not be read.
Result<connectors::framework::meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent);

// Looks through the user's Pages (GET /me/accounts, 100 a request, at most 20 requests, cursor
// paging, `next` never requested) for the Page `page_id` (byte for byte) and answers the id of
// its linked Instagram account; none when the Page is not found, has no linked account, or the
// budget ends the search. A failed request fails the search.
Result<std::optional<std::string>> find_linked_instagram_account_id(
    std::string_view access_token, std::string_view page_id,
    const support::http::ClientFactory& http);

// GET /{instagram user id} with the profile's fields.
Result<types::InstagramProfile> fetch_instagram_profile(std::string_view access_token,
                                                        std::string_view instagram_user_id,
                                                        const support::http::ClientFactory& http);

// GET /{instagram user id}/media asking for 25: the media of that one answer, in its order.
Result<std::vector<types::InstagramMediaSummary>> fetch_recent_media(
    std::string_view access_token, std::string_view instagram_user_id,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::instagram::api
