// Facebook's Messenger answers and the Messenger cache file: the first byte picks the reader
// (conversation list, message history, sent reply, cache snapshot), the rest is the body. A read
// never crashes; a conversation list read from Facebook, kept as a snapshot, is read back from
// the file equal, and a snapshot read, written and read back is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "connectors/facebook/messenger.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "read_back.hpp"

namespace messenger = brindlecove::connectors::facebook::messenger;
namespace messenger_cache = brindlecove::connectors::facebook::messenger_cache;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            if (auto read = messenger::read_conversations(body)) {
                const messenger_cache::MessengerConversationsSnapshot snapshot{std::move(*read), 1};
                const auto again = messenger_cache::parse(json::to_text(snapshot));
                FUZZ_CHECK(again && *again == snapshot);
            }
            break;
        case 1:
            if (auto read = messenger::read_messages(body)) {
                for (const auto& message : *read)
                    FUZZ_CHECK(json::to_json(message).is_object());
            }
            break;
        case 2:
            if (auto id = messenger::read_sent_message_id(body))
                FUZZ_CHECK(body.find("message_id") != std::string_view::npos);
            break;
        default:
            (void)messenger_cache::parse(body);
            brindlecove::fuzz::read_back<messenger_cache::MessengerConversationsSnapshot>(body);
            break;
    }
    return 0;
}
