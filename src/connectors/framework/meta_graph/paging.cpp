/*
 * Turns parts of a decoded Graph answer into plain values: the cursor that continues a list, a
 * usable picture URL, Unix seconds from several time spellings, and the set of granted
 * permissions. The header's get_paged loop runs on for as long as next_cursor yields a value, and
 * deserialize_unix_timestamp is reached through the UnixTimestamp codec. No state is kept between
 * calls. The functions taking an rvalue optional move the string out of it, so the caller must not
 * rely on that string afterwards.
 */
#include "connectors/framework/meta_graph/paging.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "support/time.hpp"

namespace brindlecove::connectors::framework::meta_graph {

namespace json = support::json;

std::optional<std::string> next_cursor(std::optional<Paging>&& paging) {
    if (!paging || !paging->next || !paging->cursors || !paging->cursors->after)
        return std::nullopt;
    return std::move(paging->cursors->after);
}

std::optional<std::string> picture_url(std::optional<PictureField>&& picture) {
    if (!picture || picture->data.is_silhouette)
        return std::nullopt;
    return std::move(picture->data.url);
}

namespace {

// An optional sign and one or more ASCII digits, in the signed 64-bit range.
std::optional<std::int64_t> signed_digits(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // Checking what follows the sign refuses "+-5", which would otherwise lose its plus and be
    // read as -5. It also proves that text is not empty before its front is read below.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes a leading '-' but no '+'.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // 9223372036854775808 is all digits but overflows, so it yields nothing here and the caller
    // goes on to try it as a date.
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

// Any value that is neither a whole number in the signed 64-bit range nor a string.
constexpr std::string_view kNeitherNumberNorText =
    "data did not match any variant of untagged enum Repr";

}  // namespace

std::expected<std::int64_t, json::Error> deserialize_unix_timestamp(const json::Value& value) {
    if (value.kind() == json::Kind::Signed)
        return value.get_signed();
    if (value.kind() == json::Kind::Unsigned) {
        // The comparison is made unsigned, before the cast: 9223372036854775807 passes, while one
        // more would turn negative if cast.
        if (value.get_unsigned() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(value.error(std::string(kNeitherNumberNorText)));
        return static_cast<std::int64_t>(value.get_unsigned());
    }
    if (!value.is_string())
        return std::unexpected(value.error(std::string(kNeitherNumberNorText)));
    const std::string& text = value.get_string();
    if (auto seconds = signed_digits(text))
        return *seconds;
    // A failure here is dropped without a trace; only the last parser's reason reaches the
    // message.
    if (auto graph_form = support::time::parse_offset_date_time(text))
        return graph_form->unix_seconds;
    auto rfc3339 = support::time::parse_rfc3339(text);
    if (!rfc3339)
        return std::unexpected(
            value.error(fmt::format("invalid unix timestamp: {}", rfc3339.error().message)));
    return rfc3339->unix_seconds;
}

std::expected<std::unordered_set<std::string>, Failure> fetch_granted_permissions(
    std::string_view base, std::string_view access_token, const support::http::ClientFactory& http,
    const Wording& wording) {
    auto answer = get_record<PermissionsResponse>(base, {.segments = {"me", "permissions"}},
                                                  access_token, http, wording);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    std::unordered_set<std::string> granted;
    for (auto& item : answer->data) {
        if (item.status == "granted")
            granted.insert(std::move(item.permission));
    }
    return granted;
}

}  // namespace brindlecove::connectors::framework::meta_graph
