#pragma once

// The check before every Messenger action on the connected Page's inbox: that the action acts on
// the connected Page and no other. The connected Page is the primary Page token; the optional pin
// FACEBOOK_TARGET_PAGE_ID (trimmed, read afresh each time) must name it; then Facebook must answer
// the Page's profile with exactly that id for that token. Nothing is sent before the stored token
// and the pin have been checked.

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::publish_api {

// The connected Page's stored token, or the refusal: the secret store's error;
// PageTokenUnavailable without a primary Page token; TargetPageNotFound for a blank stored id, a
// pin naming another Page, or a profile answering another id; the profile read's own error.
api::Result<types::FacebookPageToken> verify_target_and_load_token(
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook::publish_api
