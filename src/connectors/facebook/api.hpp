#pragma once

// The Facebook Pages connector's side of the Graph API, version 21.0: the base address every
// Graph call shares, one request through the shared Meta Graph layer, the reading of an
// answer, and the read-only calls: who the user is, which permissions the token holds, which
// Pages the user manages (directly or through business portfolios), one Page's profile, a
// Page's posts and an object's comments.
//
// The calls take the token as an argument; they load, renew and store nothing and decide
// nothing about what they find. Ids fill exactly one path segment, percent-encoded, dots
// included. Every wire reader is strict: a required member missing, a member of the wrong type
// or given twice, anywhere in an answer, fails the whole answer with Network "failed to parse
// the Facebook Graph API response: {}".

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "connectors/facebook/oauth.hpp"
#include "connectors/facebook/types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/framework/meta_graph/paging.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::api {

template <class T>
using Result = std::expected<T, types::FacebookError>;

// The Graph API host and the version segment of every Graph call of this connector.
inline constexpr std::string_view kGraphBase = "https://graph.facebook.com/v21.0";

// What the connector says in the shared layer's texts.
inline constexpr connectors::framework::meta_graph::Wording kWording{
    .api = types::messages::kGraphApi,
    .access_denied = types::messages::kAccessDenied,
    .token_rejected = types::messages::kTokenRejected,
};

// Status, Retry-After and body of an answer whose status arrived; Network "failed to read the
// Facebook Graph API response: {}" when the body could not be read.
Result<connectors::framework::meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent);

// One Graph GET with `access_token` as the bearer; the answer read as one T.
template <class T>
Result<T> get(const connectors::framework::meta_graph::Request& request,
              std::string_view access_token, const support::http::ClientFactory& http) {
    auto record = connectors::framework::meta_graph::get_record<T>(kGraphBase, request,
                                                                   access_token, http, kWording);
    if (!record)
        return std::unexpected(oauth::from_graph(std::move(record.error())));
    return std::move(*record);
}

// ---- Wire records ----

using PermissionItem = connectors::framework::meta_graph::PermissionItem;
using PermissionsResponse = connectors::framework::meta_graph::PermissionsResponse;

// One business portfolio of the user.
struct BusinessSummary {
    std::string id;
    std::string name;

    bool operator==(const BusinessSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<BusinessSummary>("BusinessSummary",
                                                      field("id", &BusinessSummary::id),
                                                      field("name", &BusinessSummary::name));
    }
};

struct BusinessesListResponse {
    std::vector<BusinessSummary> data;
    std::optional<connectors::framework::meta_graph::Paging> paging;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<BusinessesListResponse>(
            "BusinessesListResponse", field("data", &BusinessesListResponse::data).or_empty(),
            field("paging", &BusinessesListResponse::paging));
    }
};

// One Page of the user's Page list or of a portfolio's owned Pages.
struct AccountItem {
    std::string id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> category;
    std::optional<std::string> access_token;
    std::vector<std::string> tasks;
    std::optional<connectors::framework::meta_graph::PictureField> picture;

    static constexpr auto json_fields() {
        using support::json::field;
        using A = AccountItem;
        return support::json::record<A>(
            "AccountItem", field("id", &A::id), field("name", &A::name),
            field("username", &A::username), field("category", &A::category),
            field("access_token", &A::access_token), field("tasks", &A::tasks).or_empty(),
            field("picture", &A::picture));
    }
};

// The answer of /me/accounts and of /{business}/owned_pages.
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

struct PageResponse {
    std::string id;
    std::string name;
    std::optional<std::string> username;
    std::optional<connectors::framework::meta_graph::PictureField> picture;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> fan_count;
    std::optional<std::string> link;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = PageResponse;
        return support::json::record<P>("PageResponse", field("id", &P::id),
                                        field("name", &P::name), field("username", &P::username),
                                        field("picture", &P::picture),
                                        field("followers_count", &P::followers_count),
                                        field("fan_count", &P::fan_count), field("link", &P::link));
    }
};

// The signed-in user; written as exactly {"id","name"}.
struct FacebookUserIdentity {
    std::string id;
    std::string name;

    bool operator==(const FacebookUserIdentity&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<FacebookUserIdentity>(
            "FacebookUserIdentity", field("id", &FacebookUserIdentity::id),
            field("name", &FacebookUserIdentity::name));
    }
};

// The identity's JSON as the page receives it (`facebook_user_identity`).
using types::to_json;

// ---- Records handed to the callers ----

// One Page the user manages. The token is empty text when the list gave none.
struct ManagedPage {
    std::string id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> category;  // none for Pages read through a portfolio
    std::optional<std::string> picture_url;
    std::string access_token;
    std::vector<std::string> tasks;

    bool operator==(const ManagedPage&) const = default;

    // The page record: id, name, username, picture and category (no token, no tasks).
    types::FacebookPageSummary to_summary() const;
};

// Takes everything over unchanged; the picture by the picture rule. Rejects nothing.
ManagedPage managed_page_from(AccountItem&& item);

struct PageProfileData {
    std::string id;  // as the Graph answered it
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> fan_count;
    std::optional<std::string> link;

    bool operator==(const PageProfileData&) const = default;
};

// ---- Calls ----

// Request budgets: the Page and portfolio lists, and the posts and comments reads.
inline constexpr std::size_t kListBudget = 20;
inline constexpr std::size_t kContentBudget = 4;

using connectors::framework::meta_graph::deserialize_unix_timestamp;

// GET /me/permissions, one request: the names whose status is exactly "granted".
Result<std::unordered_set<std::string>> fetch_granted_permissions(
    std::string_view user_token, const support::http::ClientFactory& http);

// GET /me/accounts, paged.
Result<std::vector<ManagedPage>> fetch_managed_pages(std::string_view user_token,
                                                     const support::http::ClientFactory& http);

// GET /me/businesses, paged.
Result<std::vector<BusinessSummary>> fetch_businesses(std::string_view user_token,
                                                      const support::http::ClientFactory& http);

// GET /{business id}/owned_pages, paged; the Pages carry no category.
Result<std::vector<ManagedPage>> fetch_owned_pages(std::string_view user_token,
                                                   std::string_view business_id,
                                                   const support::http::ClientFactory& http);

// GET /me?fields=id,name (the query written into the address as it stands); cut off once
// `stop`, when given, is set.
Result<FacebookUserIdentity> fetch_user_identity(std::string_view user_token,
                                                 const support::http::ClientFactory& http,
                                                 const std::atomic<bool>* stop = nullptr);

// GET /{page id} with the counts and the link; the id answered is not compared.
Result<PageProfileData> fetch_page_profile(std::string_view page_token, std::string_view page_id,
                                           const support::http::ClientFactory& http);

// GET /{page id}/posts, at most 4 requests of 25, in the order received.
Result<std::vector<types::FacebookPost>> fetch_page_posts(std::string_view page_token,
                                                          std::string_view page_id,
                                                          const support::http::ClientFactory& http);

// GET /{object id}/comments (a post or a photo), top-level comments with their replies, at
// most 4 requests of 50, in the order received.
Result<std::vector<types::FacebookComment>> fetch_comments(
    std::string_view access_token, std::string_view object_id,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook::api
