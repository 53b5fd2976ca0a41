#pragma once

// What every Graph list answer shares: the paging object and the cursor paging rule, the
// picture object with its picture rule, and the reader of Graph times.
//
// Cursor paging: the first request goes without `after`; each later one adds `after` = the
// previous answer's `paging.cursors.after` as the last query pair. A list goes on only while
// its answer has `paging` with `next`, `cursors` and `cursors.after` all present; `next` itself
// is never requested. The request budget ends a list that would go on (no failure: the items
// read so far are the answer); a failed request fails the whole list, earlier pages dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connectors/framework/meta_graph/graph.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::meta_graph {

struct PagingCursors {
    std::optional<std::string> after;

    static constexpr auto json_fields() {
        return support::json::record<PagingCursors>(
            "PagingCursors", support::json::field("after", &PagingCursors::after));
    }
};

struct Paging {
    std::optional<PagingCursors> cursors;
    std::optional<std::string> next;  // only its presence counts

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<Paging>("Paging", field("cursors", &Paging::cursors),
                                             field("next", &Paging::next));
    }
};

// The cursor of the next page, when the answer offers one by the rule above.
std::optional<std::string> next_cursor(std::optional<Paging>&& paging);

struct PictureData {
    std::optional<std::string> url;
    bool is_silhouette = false;  // missing: false; null fails

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PictureData>(
            "PictureData", field("url", &PictureData::url),
            field("is_silhouette", &PictureData::is_silhouette).or_empty());
    }
};

struct PictureField {
    PictureData data;

    static constexpr auto json_fields() {
        return support::json::record<PictureField>(
            "PictureField", support::json::field("data", &PictureField::data));
    }
};

// The picture rule: none without a picture or when it is the default silhouette (whatever its
// url), else its url (itself possibly none).
std::optional<std::string> picture_url(std::optional<PictureField>&& picture);

// One permission of the app for the user (`/me/permissions`).
struct PermissionItem {
    std::string permission;
    std::string status;  // only "granted", byte for byte, counts

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PermissionItem>(
            "PermissionItem", field("permission", &PermissionItem::permission),
            field("status", &PermissionItem::status));
    }
};

// Only the first page is read; `data` missing reads as empty, null fails.
struct PermissionsResponse {
    std::vector<PermissionItem> data;

    static constexpr auto json_fields() {
        return support::json::record<PermissionsResponse>(
            "PermissionsResponse",
            support::json::field("data", &PermissionsResponse::data).or_empty());
    }
};

// The names of the permissions whose status is exactly "granted": GET {base}/me/permissions,
// no query.
std::expected<std::unordered_set<std::string>, Failure> fetch_granted_permissions(
    std::string_view base, std::string_view access_token, const support::http::ClientFactory& http,
    const Wording& wording);

// The Graph time reader, in order: a JSON whole number in the signed 64-bit range as Unix
// seconds; a string of an optional sign and decimal digits in that range as that number; else
// a string in the form "%Y-%m-%dT%H:%M:%S%z", then RFC 3339 (fractions dropped). Another
// string fails with "invalid unix timestamp: {the RFC 3339 parser's reason}", any other value
// (a fraction, a whole number past the signed range, a boolean, null, a list, an object) with
// "data did not match any variant of untagged enum Repr".
std::expected<std::int64_t, support::json::Error> deserialize_unix_timestamp(
    const support::json::Value& value);

// As a member codec: field<UnixTimestamp>("created_time", &Item::created_time).
struct UnixTimestamp {
    static std::expected<std::int64_t, support::json::Error> read(
        const support::json::Value& value) {
        return deserialize_unix_timestamp(value);
    }
    static nlohmann::ordered_json write(std::int64_t value) { return value; }
};

// The cursor paging rule over `request` (its query without `after`), at most `budget`
// requests. Each answer is read as one `Response` (members `data`, a list, and `paging`); each
// of its `data` items, moved, goes through `convert` into the result, in the order given.
template <class Response, class Convert>
auto get_paged(std::string_view base, const Request& request, std::string_view access_token,
               const support::http::ClientFactory& http, const Wording& wording, std::size_t budget,
               Convert convert)
    -> std::expected<std::vector<decltype(convert(std::move(std::declval<Response&>().data[0])))>,
                     Failure> {
    using Item = decltype(convert(std::move(std::declval<Response&>().data[0])));
    std::vector<Item> items;
    Request page = request;
    for (std::size_t spent = 0; spent < budget; ++spent) {
        auto answer = get_record<Response>(base, page, access_token, http, wording);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        items.reserve(items.size() + answer->data.size());
        for (auto& item : answer->data)
            items.push_back(convert(std::move(item)));
        auto cursor = next_cursor(std::move(answer->paging));
        if (!cursor)
            break;
        page.query = request.query;
        page.query.emplace_back("after", std::move(*cursor));
    }
    return items;
}

}  // namespace brindlecove::connectors::framework::meta_graph
