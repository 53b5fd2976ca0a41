/*
 * Decides which Page token a Messenger action may use, going from local checks to one profile
 * request. The stored id is the reference throughout: the pin and Facebook's answer are both
 * compared with it as exact text. The token is handed out only after the last comparison.
 */
#include "connectors/facebook/messenger_page_check.hpp"

#include <fmt/format.h>

#include "connectors/facebook/store.hpp"
#include "connectors/facebook/views.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::facebook::publish_api {

using types::FacebookError;
using types::FacebookErrorKind;
using types::FacebookKind;
using types::FacebookPageKind;

namespace {

FacebookError refused(FacebookKind kind, std::string message) {
    return {kind, std::move(message)};
}

}  // namespace

api::Result<types::FacebookPageToken> verify_target_and_load_token(
    const support::http::ClientFactory& http) {
    auto stored = store::load_page_token();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!*stored) {
        return std::unexpected(refused(FacebookPageKind::PageTokenUnavailable,
                                       "No Facebook Page is connected. Connect Facebook from "
                                       "Connections and select a Page."));
    }
    types::FacebookPageToken token = std::move(**stored);
    // Trimming serves this test only, and the token keeps its id as stored. An id of three spaces
    // is refused here, before it could go into the profile request.
    if (support::text::trim(token.page_id).empty()) {
        return std::unexpected(refused(FacebookPageKind::TargetPageNotFound,
                                       "The stored Facebook Page token has no Page id, reconnect "
                                       "Facebook from Connections."));
    }
    // Without a pin this step is skipped. With a pin of 111 and a stored id of 222 the action is
    // refused before any request.
    if (auto pinned = views::env_nonempty("FACEBOOK_TARGET_PAGE_ID");
        pinned && *pinned != token.page_id) {
        return std::unexpected(
            refused(FacebookPageKind::TargetPageNotFound,
                    fmt::format("Refusing to act: FACEBOOK_TARGET_PAGE_ID is pinned to {}, but the "
                                "connected Page is {}.",
                                *pinned, token.page_id)));
    }
    auto profile = api::fetch_page_profile(token.access_token, token.page_id, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    // A successful answer is not enough: the id in it must match too, so a token that answers for
    // another Page is refused.
    if (profile->id != token.page_id) {
        return std::unexpected(refused(
            FacebookPageKind::TargetPageNotFound,
            fmt::format("Facebook returned Page id {} for the connected Page's token, but {} was "
                        "expected, refusing to act.",
                        profile->id, token.page_id)));
    }
    // The very token the profile was read with. Callers should use it and not load again, as a
    // second load could find a different Page stored meanwhile.
    return token;
}

}  // namespace brindlecove::connectors::facebook::publish_api
