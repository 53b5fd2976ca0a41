#pragma once

// The connected Page's Messenger inbox on the Graph API, version 21.0: the Page's conversation
// list, the messages of one conversation and a text reply to one person, all with the Page's
// own token; the records the page receives for them; and whether the user's sign-in allows
// Messenger at all.
//
// The reads go through the connector's shared Graph GET (api.hpp); the reply is the same
// request as a POST with a JSON body. Neither list is paged: each holds what Facebook returns
// first. Every wire reader is strict about what it reads: a participant or sender without `id`,
// a repeated key, or an `unread_count` that is not a whole number from 0 fails the whole answer
// with that call's parse text. Nothing here reads the secret store, the settings or a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook::messenger {

// The records' JSON as the page receives it.
using types::to_json;

// ---- Records shown to the page (camelCase, absent as null, lists always written) ----

struct MessengerParticipant {
    std::string id;
    std::optional<std::string> name;

    bool operator==(const MessengerParticipant&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<MessengerParticipant>(
            "MessengerParticipant", field("id", &MessengerParticipant::id),
            field("name", &MessengerParticipant::name));
    }
};

struct MessengerAttachment {
    std::optional<std::string> mime_type;
    std::optional<std::string> url;

    bool operator==(const MessengerAttachment&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<MessengerAttachment>(
            "MessengerAttachment", field("mimeType", &MessengerAttachment::mime_type),
            field("url", &MessengerAttachment::url));
    }
};

struct MessengerMessage {
    std::string id;  // empty when Facebook's item had none
    std::optional<std::string> message;
    std::optional<MessengerParticipant> from;
    std::optional<std::string> created_time;  // as Facebook sent it
    std::vector<MessengerAttachment> attachments;

    bool operator==(const MessengerMessage&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = MessengerMessage;
        return support::json::record<M>("MessengerMessage", field("id", &M::id),
                                        field("message", &M::message), field("from", &M::from),
                                        field("createdTime", &M::created_time),
                                        field("attachments", &M::attachments).or_default());
    }
};

struct MessengerConversation {
    std::string id;
    std::vector<MessengerParticipant> participants;
    std::optional<std::string> snippet;
    std::optional<std::string> updated_time;  // as Facebook sent it
    std::optional<std::uint64_t> unread_count;

    bool operator==(const MessengerConversation&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = MessengerConversation;
        return support::json::record<C>(
            "MessengerConversation", field("id", &C::id),
            field("participants", &C::participants).or_default(), field("snippet", &C::snippet),
            field("updatedTime", &C::updated_time), field("unreadCount", &C::unread_count));
    }
};

// ---- Facebook's answers (snake_case; nothing required but a participant's `id`) ----

struct ParticipantsEnvelope {
    std::vector<MessengerParticipant> data;

    static constexpr auto json_fields() {
        return support::json::record<ParticipantsEnvelope>(
            "ParticipantsEnvelope",
            support::json::field("data", &ParticipantsEnvelope::data).or_default());
    }
};

struct RawConversation {
    std::string id;
    std::optional<ParticipantsEnvelope> participants;
    std::optional<std::string> snippet;
    std::optional<std::string> updated_time;
    std::optional<std::uint64_t> unread_count;

    MessengerConversation into_public() &&;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = RawConversation;
        return support::json::record<C>(
            "RawConversation", field("id", &C::id).or_default(),
            field("participants", &C::participants), field("snippet", &C::snippet),
            field("updated_time", &C::updated_time), field("unread_count", &C::unread_count));
    }
};

struct ConversationsEnvelope {
    std::vector<RawConversation> data;

    static constexpr auto json_fields() {
        return support::json::record<ConversationsEnvelope>(
            "ConversationsEnvelope",
            support::json::field("data", &ConversationsEnvelope::data).or_default());
    }
};

struct RawAttachmentData {
    std::optional<std::string> url;

    static constexpr auto json_fields() {
        return support::json::record<RawAttachmentData>(
            "RawAttachmentData", support::json::field("url", &RawAttachmentData::url));
    }
};

struct RawAttachment {
    std::optional<std::string> mime_type;
    std::optional<RawAttachmentData> image_data;
    std::optional<RawAttachmentData> video_data;
    std::optional<std::string> file_url;

    // The url: image_data's, then video_data's, then file_url (an object without `url` counts
    // as absent).
    MessengerAttachment into_public() &&;

    static constexpr auto json_fields() {
        using support::json::field;
        using A = RawAttachment;
        return support::json::record<A>(
            "RawAttachment", field("mime_type", &A::mime_type), field("image_data", &A::image_data),
            field("video_data", &A::video_data), field("file_url", &A::file_url));
    }
};

struct AttachmentsEnvelope {
    std::vector<RawAttachment> data;

    static constexpr auto json_fields() {
        return support::json::record<AttachmentsEnvelope>(
            "AttachmentsEnvelope",
            support::json::field("data", &AttachmentsEnvelope::data).or_default());
    }
};

struct RawMessage {
    std::string id;
    std::optional<std::string> message;
    std::optional<MessengerParticipant> from;
    std::optional<std::string> created_time;
    std::optional<AttachmentsEnvelope> attachments;

    MessengerMessage into_public() &&;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = RawMessage;
        return support::json::record<M>("RawMessage", field("id", &M::id).or_default(),
                                        field("message", &M::message), field("from", &M::from),
                                        field("created_time", &M::created_time),
                                        field("attachments", &M::attachments));
    }
};

struct MessagesEnvelope {
    std::vector<RawMessage> data;

    static constexpr auto json_fields() {
        return support::json::record<MessagesEnvelope>(
            "MessagesEnvelope", support::json::field("data", &MessagesEnvelope::data).or_default());
    }
};

struct SendMessageResponse {
    std::optional<std::string> message_id;

    static constexpr auto json_fields() {
        return support::json::record<SendMessageResponse>(
            "SendMessageResponse",
            support::json::field("message_id", &SendMessageResponse::message_id));
    }
};

// ---- Readers of Facebook's answers (also the fuzz target's entry points) ----

// Network "failed to parse the Messenger conversations response: {}" when the body is not one
// ConversationsEnvelope.
api::Result<std::vector<MessengerConversation>> read_conversations(std::string_view body);
// Network "failed to parse the Messenger message history response: {}".
api::Result<std::vector<MessengerMessage>> read_messages(std::string_view body);
// Network "failed to parse the Messenger send-reply response: {}", or "Facebook did not return
// a message id for the sent reply." without a message_id.
api::Result<std::string> read_sent_message_id(std::string_view body);

// ---- Calls, each with the Page's token ----

// The shared Graph GET: the body of a 2xx answer.
api::Result<std::string> dispatch_get(const connectors::framework::meta_graph::Request& request,
                                      std::string_view page_token,
                                      const support::http::ClientFactory& http);

// GET /v21.0/{page id}/conversations?fields=participants,snippet,updated_time,unread_count.
api::Result<std::vector<MessengerConversation>> list_conversations(
    std::string_view page_id, std::string_view page_token,
    const support::http::ClientFactory& http);

// GET /v21.0/{conversation id}/messages with the message fields; the id fills one path segment.
api::Result<std::vector<MessengerMessage>> conversation_messages(
    std::string_view conversation_id, std::string_view page_token,
    const support::http::ClientFactory& http);

// The compact body of a reply, both texts exactly as given.
std::string reply_body(std::string_view recipient_id, std::string_view text);

// POST /v21.0/me/messages with `reply_body`: the id Facebook gave the sent message.
api::Result<std::string> send_reply(std::string_view recipient_id, std::string_view text,
                                    std::string_view page_token,
                                    const support::http::ClientFactory& http);

// ---- Capability ----

// The permissions Messenger needs, in the order a reconnect names them.
inline constexpr std::string_view kMessagingScope = "pages_messaging";
inline constexpr std::string_view kManageMetadataScope = "pages_manage_metadata";

enum class CapabilityState : std::uint8_t { Available, ReconnectRequired, NotConnected };

struct MessengerCapability {
    CapabilityState state = CapabilityState::NotConnected;
    std::vector<std::string> missing_scopes;  // only for ReconnectRequired

    bool operator==(const MessengerCapability&) const = default;
};

// {"state":"available"}, {"state":"reconnect_required","missing_scopes":[…]} or
// {"state":"not_connected"}.
void to_json(nlohmann::ordered_json& out, const MessengerCapability& capability);

// No token: NotConnected without a request; else the granted permissions decide.
api::Result<MessengerCapability> check_capability(const std::optional<std::string>& user_token,
                                                  const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook::messenger
