/*
 * Reads Page, user and business data from the Graph API by pairing a path and a field list with a
 * call of the shared meta_graph layer. That layer reports a Failure, which lift, get and read_body
 * turn into a FacebookError through oauth::from_graph, so callers see one error type. The two Page
 * lists share list_request and fetch_page_list, with managed_page_from converting each wire item.
 */
#include "connectors/facebook/api.hpp"

#include "connectors/framework/meta_graph/content.hpp"

namespace brindlecove::connectors::facebook::api {

namespace meta_graph = connectors::framework::meta_graph;
using meta_graph::Request;

// Consumes `sent` whether it holds a response or a transport error; the shared reader deals with
// both and takes only the API's name from here.
Result<meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent) {
    auto answer = meta_graph::read_body(std::move(sent), kWording.api);
    if (!answer)
        return std::unexpected(oauth::from_graph(std::move(answer.error())));
    return std::move(*answer);
}

namespace {

// The access_token field is what fills ManagedPage::access_token; without it in this list every
// Page would arrive with empty text as its token.
constexpr std::string_view kAccountsFields =
    "id,name,username,category,access_token,tasks,picture.type(large)";
constexpr std::string_view kBusinessesFields = "id,name";
// Category is not asked for here, which is why Pages read through a portfolio have none.
constexpr std::string_view kOwnedPagesFields =
    "id,name,username,tasks,access_token,picture.type(large)";
// Keep in step with PageResponse: a count or link dropped from this text would read as nothing,
// not as an error.
constexpr std::string_view kProfileFields =
    "id,name,username,picture.type(large),followers_count,fan_count,link";
// The size asked for per request, not per list: with kListBudget at 20, one list covers at most 20
// × 100 = 2000 entries.
constexpr std::string_view kListLimit = "100";

// The connector's error for a shared-layer result.
template <class T>
Result<T> lift(std::expected<T, meta_graph::Failure>&& result) {
    if (!result)
        return std::unexpected(oauth::from_graph(std::move(result.error())));
    return std::move(*result);
}

// For the businesses list this gives the path me/businesses with fields set to "id,name" and limit
// to "100".
Request list_request(std::vector<std::string> segments, std::string_view fields) {
    return {.segments = std::move(segments),
            .query = {{"fields", std::string(fields)}, {"limit", std::string(kListLimit)}}};
}

// Serves both Page lists, since their answers have the same shape; items are converted by
// managed_page_from as part of the paging call.
Result<std::vector<ManagedPage>> fetch_page_list(const Request& request,
                                                 std::string_view user_token,
                                                 const support::http::ClientFactory& http) {
    return lift(meta_graph::get_paged<AccountsListResponse>(
        kGraphBase, request, user_token, http, kWording, kListBudget, &managed_page_from));
}

}  // namespace

// Copies instead of moving, so the ManagedPage keeps its fields and its token for further use.
types::FacebookPageSummary ManagedPage::to_summary() const {
    return {.page_id = id,
            .name = name,
            .username = username,
            .picture_url = picture_url,
            .category = category};
}

// A missing token becomes empty text, so afterwards it cannot be told from a token that was sent
// empty.
ManagedPage managed_page_from(AccountItem&& item) {
    return {.id = std::move(item.id),
            .name = std::move(item.name),
            .username = std::move(item.username),
            .category = std::move(item.category),
            .picture_url = meta_graph::picture_url(std::move(item.picture)),
            .access_token = std::move(item.access_token).value_or(std::string()),
            .tasks = std::move(item.tasks)};
}

Result<std::unordered_set<std::string>> fetch_granted_permissions(
    std::string_view user_token, const support::http::ClientFactory& http) {
    return lift(meta_graph::fetch_granted_permissions(kGraphBase, user_token, http, kWording));
}

Result<std::vector<ManagedPage>> fetch_managed_pages(std::string_view user_token,
                                                     const support::http::ClientFactory& http) {
    return fetch_page_list(list_request({"me", "accounts"}, kAccountsFields), user_token, http);
}

// The paging call needs a converter for each item; the wire record is already the result type
// here, so the lambda only moves it through.
Result<std::vector<BusinessSummary>> fetch_businesses(std::string_view user_token,
                                                      const support::http::ClientFactory& http) {
    return lift(meta_graph::get_paged<BusinessesListResponse>(
        kGraphBase, list_request({"me", "businesses"}, kBusinessesFields), user_token, http,
        kWording, kListBudget, [](BusinessSummary&& business) { return std::move(business); }));
}

// The business id is copied into the request's own path segment, so the request does not depend on
// the caller's view.
Result<std::vector<ManagedPage>> fetch_owned_pages(std::string_view user_token,
                                                   std::string_view business_id,
                                                   const support::http::ClientFactory& http) {
    return fetch_page_list(
        list_request({std::string(business_id), "owned_pages"}, kOwnedPagesFields), user_token,
        http);
}

// The flag is handed on as a pointer, so it must stay alive until this call returns.
Result<FacebookUserIdentity> fetch_user_identity(std::string_view user_token,
                                                 const support::http::ClientFactory& http,
                                                 const std::atomic<bool>* stop) {
    return get<FacebookUserIdentity>(
        {.segments = {"me"}, .address_query = "fields=id,name", .stop = stop}, user_token, http);
}

Result<PageProfileData> fetch_page_profile(std::string_view page_token, std::string_view page_id,
                                           const support::http::ClientFactory& http) {
    auto page = get<PageResponse>(
        {.segments = {std::string(page_id)}, .query = {{"fields", std::string(kProfileFields)}}},
        page_token, http);
    // The error passes on unchanged, because get has already made it a FacebookError.
    if (!page)
        return std::unexpected(std::move(page.error()));
    // Differs from the wire record only in the picture, which is reduced from the nested field to
    // an optional address.
    return PageProfileData{.id = std::move(page->id),
                           .name = std::move(page->name),
                           .username = std::move(page->username),
                           .picture_url = meta_graph::picture_url(std::move(page->picture)),
                           .followers_count = page->followers_count,
                           .fan_count = page->fan_count,
                           .link = std::move(page->link)};
}

// With kContentBudget at 4 and 25 posts a request, one call yields at most 100 posts; older ones
// are not reached.
Result<std::vector<types::FacebookPost>> fetch_page_posts(
    std::string_view page_token, std::string_view page_id,
    const support::http::ClientFactory& http) {
    return lift(meta_graph::fetch_posts<types::FacebookPost>(
        kGraphBase, {std::string(page_id), "posts"}, page_token, http, kWording, kContentBudget));
}

// The shared layer builds the path from the object id, so none is given here; 4 requests of 50
// give at most 200 top-level comments.
Result<std::vector<types::FacebookComment>> fetch_comments(
    std::string_view access_token, std::string_view object_id,
    const support::http::ClientFactory& http) {
    return lift(meta_graph::fetch_comments<types::FacebookComment>(
        kGraphBase, object_id, access_token, http, kWording, kContentBudget));
}

}  // namespace brindlecove::connectors::facebook::api
