/*
 * Keeps the Instagram token set in the secret store and looks up which Facebook Page is the
 * primary one. The token set goes through the shared token_store helpers, with `other` turning
 * their messages into this connector's error. The Page lookup reads another connector's item
 * directly and never writes it.
 */
#include "connectors/instagram/store.hpp"

#include "connectors/framework/token_store.hpp"
#include "runtime/secure_store.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::instagram::store {

namespace token_store = connectors::framework::token_store;
using types::InstagramError;
using types::InstagramTokenSet;
using types::other;

namespace {

// These two names must match what the Facebook Pages connector writes; with a mismatch the lookup
// finds nothing and reports no error.
constexpr std::string_view kPageNamespace = "facebook_page";
constexpr std::string_view kPrimaryPageAccount = "page_token";

// The Facebook Pages connector's primary Page token, as that connector writes it.
struct PrimaryPageToken {
    std::string page_id;
    std::string access_token;

    // Both members are listed although only the Page id is used, so an item lacking the token does
    // not pass as a Page token.
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PrimaryPageToken>(
            "FacebookPageToken", field("page_id", &PrimaryPageToken::page_id),
            field("access_token", &PrimaryPageToken::access_token));
    }
};

}  // namespace

std::expected<std::optional<InstagramTokenSet>, InstagramError> load_tokens() {
    return token_store::load<InstagramTokenSet>(kProvider, &other);
}

std::expected<void, InstagramError> save_tokens(const InstagramTokenSet& tokens) {
    return token_store::save(kProvider, tokens, &other);
}

std::expected<void, InstagramError> delete_tokens() {
    // Only a failure is passed on; whatever a successful removal reports is dropped.
    if (auto removed = token_store::remove(kProvider, &other); !removed)
        return std::unexpected(std::move(removed.error()));
    return {};
}

// Every failure collapses into none, so a caller cannot tell an unreadable item from a missing
// primary Page.
std::optional<std::string> primary_page_id() {
    auto stored = runtime::secure_store::load(kPageNamespace, kPrimaryPageAccount);
    // Two layers are tested: whether the read succeeded, then whether it found an item.
    if (!stored || !*stored)
        return std::nullopt;
    auto token = support::json::from_text<PrimaryPageToken>(**stored);
    if (!token)
        return std::nullopt;
    return std::move(token->page_id);
}

}  // namespace brindlecove::connectors::instagram::store
