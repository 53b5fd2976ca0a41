/*
 * Keeps Page tokens as JSON text in the secret store. The local load and save do the conversion
 * and turn failures into FacebookError, while the public functions choose the account, primary or
 * keyed. Only load_page_token_for combines the two.
 */
#include "connectors/facebook/store.hpp"

#include <fmt/format.h>

#include "connectors/framework/token_store.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::connectors::facebook::store {

namespace secure_store = runtime::secure_store;
namespace token_store = framework::token_store;
using types::FacebookPageToken;
using types::other;

namespace {

// The outer result tells failure, the inner optional absence. Text that does not parse is a
// failure, so a damaged entry is not mistaken for a missing one.
Result<std::optional<FacebookPageToken>> load(std::string_view account) {
    auto stored = secure_store::load(kNamespace, account);
    if (!stored)
        return std::unexpected(token_store::failed(stored.error(), &other));
    if (!*stored)
        return std::optional<FacebookPageToken>{};
    auto token = support::json::from_text<FacebookPageToken>(**stored);
    if (!token) {
        return std::unexpected(
            other(fmt::format("failed to parse stored page token: {}", token.error().to_string())));
    }
    return std::optional<FacebookPageToken>(std::move(*token));
}

Result<void> save(std::string_view account, const FacebookPageToken& token) {
    if (auto stored = secure_store::store(kNamespace, account, support::json::to_text(token));
        !stored)
        return std::unexpected(token_store::failed(stored.error(), &other));
    return {};
}

}  // namespace

// The id is used as given, without a check: "123" gives "page_token:123".
std::string keyed_account(std::string_view page_id) {
    return fmt::format("{}:{}", kPrimaryAccount, page_id);
}

Result<std::optional<FacebookPageToken>> load_page_token() {
    return load(kPrimaryAccount);
}

Result<void> save_page_token(const FacebookPageToken& token) {
    return save(kPrimaryAccount, token);
}

Result<std::optional<FacebookPageToken>> load_page_token_for(std::string_view page_id) {
    auto keyed = load(keyed_account(page_id));
    if (!keyed)
        return keyed;
    auto primary = load_page_token();
    if (!primary)
        return primary;
    if (*keyed)
        return keyed;
    // The id comparison keeps one Page's token from being used for another: a primary entry for
    // Page 7 answers for 7, but a request for 8 gets none.
    if (*primary && (*primary)->page_id == page_id)
        return primary;
    return std::optional<FacebookPageToken>{};
}

Result<void> save_page_token_for(std::string_view page_id, const FacebookPageToken& token) {
    return save(keyed_account(page_id), token);
}

// Leaves the primary entry alone, so load_page_token_for can still answer for this Page afterwards
// if the primary is its own.
Result<void> clear_page_token_for(std::string_view page_id) {
    if (auto removed = secure_store::remove(kNamespace, keyed_account(page_id)); !removed)
        return std::unexpected(token_store::failed(removed.error(), &other));
    return {};
}

}  // namespace brindlecove::connectors::facebook::store
