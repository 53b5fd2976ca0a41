/*
 * Runs the Messenger commands by joining the stored tokens, the Page check, the Graph calls and
 * the cache file. The capability command works with the user token; the sync, message and reply
 * commands take the Page token that verify_target_and_load_token hands back. Each step returns its
 * error at once, so a later step runs only on the success of the one before.
 */
#include "connectors/facebook/messenger_commands.hpp"

#include <cstdint>

#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/messenger_page_check.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/user_store.hpp"

namespace brindlecove::connectors::facebook::commands {

Result<messenger::MessengerCapability> facebook_messenger_capability(
    const support::http::ClientFactory& http) {
    auto stored = user_store::load_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Stays empty when no tokens are stored. That is a normal answer for check_capability and not
    // an error, unlike a failed load above.
    std::optional<std::string> token;
    if (*stored)
        token = std::move((*stored)->access_token);
    return messenger::check_capability(token, http);
}

Result<messenger_cache::MessengerConversationsSnapshot> facebook_messenger_sync_conversations(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    // Resolved before any request, so a missing cache directory ends the command without network
    // traffic.
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // Must be read before the Page check and the fetch. If it is 4 here and a disconnect makes it
    // 5 during a request, the write below still asks for 4 and is refused. Read after the fetch,
    // it would be 5 and the old list would be saved.
    const std::uint64_t started = flow::sign_in_generation().current();
    auto page = publish_api::verify_target_and_load_token(http);
    if (!page)
        return std::unexpected(std::move(page.error()));
    auto conversations = messenger::list_conversations(page->page_id, page->access_token, http);
    if (!conversations)
        return std::unexpected(std::move(conversations.error()));
    messenger_cache::MessengerConversationsSnapshot snapshot{
        .conversations = std::move(*conversations),
        .cached_at_unix = flow::now_unix(support::system_clock())};
    // The save runs inside the generation guard, and its plain text error is wrapped as Other to
    // fit the guard's result. A list that was fetched but not saved is not returned, so a
    // successful answer is also what was written to the cache.
    auto saved = flow::write_in_generation(started, [&]() -> api::Result<void> {
        if (auto written = messenger_cache::save(*dir, snapshot); !written)
            return std::unexpected(types::other(std::move(written.error())));
        return {};
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return snapshot;
}

Result<std::vector<messenger::MessengerMessage>> facebook_messenger_conversation_messages(
    const std::string& conversation_id, const support::http::ClientFactory& http) {
    auto page = publish_api::verify_target_and_load_token(http);
    if (!page)
        return std::unexpected(std::move(page.error()));
    return messenger::conversation_messages(conversation_id, page->access_token, http);
}

Result<std::string> facebook_messenger_send_reply(const std::string& recipient_psid,
                                                  const std::string& message_text,
                                                  const support::http::ClientFactory& http) {
    auto page = publish_api::verify_target_and_load_token(http);
    if (!page)
        return std::unexpected(std::move(page.error()));
    // Makes a single attempt and passes a failure straight back.
    return messenger::send_reply(recipient_psid, message_text, page->access_token, http);
}

// Needs neither a token nor the Page check, since it reads only the local file. A file that is
// there but refused comes back as Other; a missing or unparsable one is a success holding no
// snapshot.
Result<std::optional<messenger_cache::MessengerConversationsSnapshot>>
facebook_messenger_cached_conversations(platform::AppContext& app) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto snapshot = messenger_cache::load(*dir);
    if (!snapshot)
        return std::unexpected(types::other(std::move(snapshot.error())));
    return std::move(*snapshot);
}

}  // namespace brindlecove::connectors::facebook::commands
