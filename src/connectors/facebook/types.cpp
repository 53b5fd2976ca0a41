/*
 * Converts the connector's types at its edges: Page error kinds to names and shared kinds, sync
 * states to and from JSON, and cached records to account details and back. The name tables are
 * indexed by enumerator value or variant position, so their order is tied to the type
 * declarations. The way back from details to a record loses the sync state and, for the full
 * details, the managed Page list.
 */
#include "connectors/facebook/types.hpp"

#include <array>

namespace brindlecove::connectors::facebook::types {

namespace json = support::json;

namespace {

// Must follow the order of FacebookPageKind's enumerators, since kind_name uses the value as
// index.
constexpr std::array<std::string_view, 4> kPageKindNames = {
    "NoManagedPages",
    "TargetPageNotFound",
    "PageTokenUnavailable",
    "PageTokenInvalid",
};

// Must follow the order of AccountSyncState's alternatives, since write indexes it with
// state.index(). read compares against its own literals, so a renamed state must change there too.
constexpr std::array<std::string_view, 3> kStateNames = {"ok", "failed", "revoked"};

}  // namespace

// at() throws std::out_of_range for a value beyond the table, so a new enumerator needs its name
// added.
std::string_view kind_name(FacebookPageKind kind) {
    return kPageKindNames.at(static_cast<std::size_t>(kind));
}

connectors::framework::error::ProviderErrorKind shared_kind(FacebookPageKind kind) {
    using connectors::framework::error::ProviderErrorKind;
    // Without a default label, compilers can warn when a new kind is not handled here.
    switch (kind) {
        case FacebookPageKind::PageTokenUnavailable:
            return ProviderErrorKind::PermissionMissing;
        case FacebookPageKind::PageTokenInvalid:
            return ProviderErrorKind::AuthorizationRequired;
        case FacebookPageKind::NoManagedPages:
        case FacebookPageKind::TargetPageNotFound:
            break;
    }
    return ProviderErrorKind::Other;
}

FacebookError other(std::string message) {
    return {FacebookErrorKind::Other, std::move(message)};
}

std::expected<AccountSyncState, json::Error> SyncStateCodec::read(const json::Value& value) {
    auto state = json::member<std::string>(value, "state");
    if (!state)
        return std::unexpected(std::move(state.error()));
    // "ok" and "revoked" return at once, so other members beside them are not looked at.
    if (*state == "ok")
        return SyncOk{};
    if (*state == "revoked")
        return SyncRevoked{};
    if (*state != "failed") {
        // The member was read above, so the lookup finds it, and the error is raised on that
        // value.
        const auto found = value.find("state");
        return std::unexpected(found->error(
            json::messages::unknown_variant_of(*state, kStateNames.data(), kStateNames.size())));
    }
    SyncFailed failed;
    auto kind = json::member<std::string>(value, "kind");
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    auto message = json::member<std::string>(value, "message");
    if (!message)
        return std::unexpected(std::move(message.error()));
    failed.kind = std::move(*kind);
    failed.message = std::move(*message);
    // `at_unix` is the older name of the same member; the last one given counts.
    std::optional<json::Value> at;
    // Walks all members so that both spellings are seen in document order:
    // {"atUnix":5,"at_unix":9} gives 9. Only the value kept is parsed, so a malformed earlier one
    // goes unreported.
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.key(i) == "atUnix" || value.key(i) == "at_unix")
            at = value.member(i);
    }
    if (!at)
        return std::unexpected(value.missing_field("atUnix"));
    auto at_unix = json::from_value<std::int64_t>(*at);
    if (!at_unix)
        return std::unexpected(std::move(at_unix.error()));
    failed.at_unix = *at_unix;
    return failed;
}

nlohmann::ordered_json SyncStateCodec::write(const AccountSyncState& state) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The ordered object keeps insertion order, so "state" comes first. The time is written only
    // as atUnix, though read accepts both spellings.
    out["state"] = std::string(kStateNames[state.index()]);
    if (const auto* failed = std::get_if<SyncFailed>(&state)) {
        out["kind"] = failed->kind;
        out["message"] = failed->message;
        out["atUnix"] = failed->at_unix;
    }
    return out;
}

// Filled by position, with the managed Pages between link and posts; the record's sync state is
// left out.
FacebookAccountDetails account_details(const FacebookAccountRecord& record,
                                       const std::vector<FacebookPageSummary>& managed_pages) {
    return {record.page_id,         record.name,          record.username, record.picture_url,
            record.followers_count, record.fan_count,     record.link,     managed_pages,
            record.posts,           record.cached_at_unix};
}

FacebookPageAccountDetails page_account_details(const FacebookAccountRecord& record) {
    return {record.page_id,         record.name,      record.username, record.picture_url,
            record.followers_count, record.fan_count, record.link,     record.posts,
            record.cached_at_unix};
}

namespace {
// Moves the strings and posts out of the details whatever reference it gets, so call it only with
// an object that is given up, as both record_from overloads do. The state is set to SyncOk: a
// record whose sync had failed comes back as ok after a round trip through details.
template <class View>
FacebookAccountRecord record_of(View&& details) {
    return {std::move(details.page_id),  std::move(details.name),
            std::move(details.username), std::move(details.picture_url),
            details.followers_count,     details.fan_count,
            std::move(details.link),     std::move(details.posts),
            details.cached_at_unix,      SyncOk{}};
}
}  // namespace

FacebookAccountRecord record_from(FacebookPageAccountDetails&& details) {
    return record_of(std::move(details));
}

FacebookAccountRecord record_from(FacebookAccountDetails&& details) {
    return record_of(std::move(details));
}

}  // namespace brindlecove::connectors::facebook::types
