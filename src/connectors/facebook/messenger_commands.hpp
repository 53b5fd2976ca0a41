#pragma once

// The connected Page's Messenger inbox for the page: whether the sign-in allows Messenger, the
// conversation list (fetched and cached, or the cached copy), one conversation's messages and a
// reply. The three network commands run the Page check first and then use only the Page's own
// token; a refused check sends no Messenger request. None of them deletes a stored token.

#include <optional>
#include <string>
#include <vector>

#include "connectors/facebook/commands.hpp"
#include "connectors/facebook/messenger.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::commands {

// The capability with the stored user token; not_connected without one (nothing sent).
Result<messenger::MessengerCapability> facebook_messenger_capability(
    const support::http::ClientFactory& http);

// Fetches the conversation list, stamps it with the time it arrived and saves it as the cache
// (only while the generation the command started in is current: else NotConnected); a failed save
// is Other with its text and the earlier file stays.
Result<messenger_cache::MessengerConversationsSnapshot> facebook_messenger_sync_conversations(
    platform::AppContext& app, const support::http::ClientFactory& http);

Result<std::vector<messenger::MessengerMessage>> facebook_messenger_conversation_messages(
    const std::string& conversation_id, const support::http::ClientFactory& http);

// The id Facebook gave the sent reply.
Result<std::string> facebook_messenger_send_reply(const std::string& recipient_psid,
                                                  const std::string& message_text,
                                                  const support::http::ClientFactory& http);

// The cached list, or null for a missing, unreadable or unparsable file.
Result<std::optional<messenger_cache::MessengerConversationsSnapshot>>
facebook_messenger_cached_conversations(platform::AppContext& app);

}  // namespace brindlecove::connectors::facebook::commands
