/*
 * Reads a Page's Messenger conversations and their messages from Graph, sends replies, and works
 * out whether the granted permissions cover messaging. A call builds its request, sends it through
 * the shared Graph helpers and has `lift` turn a failure into the connector's error. The body is
 * then parsed by `read` into raw envelope types, whose contents `into_public` moves into the types
 * callers see. Nothing is kept between calls: the token and the HTTP client factory are passed in
 * each time, and the first error ends a call.
 */
#include "connectors/facebook/messenger.hpp"

#include <utility>

#include <fmt/format.h>

namespace brindlecove::connectors::facebook::messenger {

namespace meta_graph = connectors::framework::meta_graph;
using types::FacebookError;
using types::FacebookErrorKind;

namespace {

// Graph leaves out fields that are not asked for, so a field newly read from the raw types must be
// added here as well.
constexpr std::string_view kConversationFields = "participants,snippet,updated_time,unread_count";
constexpr std::string_view kMessageFields =
    "message,from,created_time,attachments{mime_type,image_data,video_data,file_url}";

// Each parse text needs exactly one placeholder, which `read` fills with the parser's error.
constexpr std::string_view kConversationsParse =
    "failed to parse the Messenger conversations response: {}";
constexpr std::string_view kMessagesParse =
    "failed to parse the Messenger message history response: {}";
constexpr std::string_view kSendParse = "failed to parse the Messenger send-reply response: {}";
constexpr std::string_view kNoMessageId =
    "Facebook did not return a message id for the sent reply.";

// A body that does not parse is reported as a Network error. `failure` is a runtime format string,
// so the compiler does not check its placeholders; one too many would throw while the error is
// being built.
template <class T>
api::Result<T> read(std::string_view body, std::string_view failure) {
    auto record = support::json::from_text<T>(body);
    if (!record) {
        return std::unexpected(
            FacebookError{FacebookErrorKind::Network,
                          fmt::format(fmt::runtime(failure), record.error().to_string())});
    }
    return std::move(*record);
}

// Keeps the order of `raw` and leaves its items moved-from. `Public` cannot be deduced from the
// argument, so callers name both types.
template <class Raw, class Public>
std::vector<Public> into_public_all(std::vector<Raw>&& raw) {
    std::vector<Public> out;
    out.reserve(raw.size());
    for (auto& item : raw)
        out.push_back(std::move(item).into_public());
    return out;
}

api::Result<std::string> lift(std::expected<std::string, meta_graph::Failure>&& result) {
    if (!result)
        return std::unexpected(oauth::from_graph(std::move(result.error())));
    return std::move(*result);
}

// Moves the url out of `data`, hence the non-const reference. Data present without a url counts as
// none, which lets the caller try its next source.
std::optional<std::string> url_of(std::optional<RawAttachmentData>& data) {
    if (data && data->url)
        return std::move(data->url);
    return std::nullopt;
}

}  // namespace

// A conversation without participants gets an empty list, so callers need not tell absent from
// empty.
MessengerConversation RawConversation::into_public() && {
    return {.id = std::move(id),
            .participants =
                participants ? std::move(participants->data) : std::vector<MessengerParticipant>{},
            .snippet = std::move(snippet),
            .updated_time = std::move(updated_time),
            .unread_count = unread_count};
}

// The first url found wins, in the order image, video, file. With image data lacking a url, no
// video data and a file url, the file url is used; with none of them the attachment is still
// returned, without a url.
MessengerAttachment RawAttachment::into_public() && {
    std::optional<std::string> url = url_of(image_data);
    if (!url)
        url = url_of(video_data);
    if (!url)
        url = std::move(file_url);
    return {.mime_type = std::move(mime_type), .url = std::move(url)};
}

MessengerMessage RawMessage::into_public() && {
    return {.id = std::move(id),
            .message = std::move(message),
            .from = std::move(from),
            .created_time = std::move(created_time),
            .attachments = attachments ? into_public_all<RawAttachment, MessengerAttachment>(
                                             std::move(attachments->data))
                                       : std::vector<MessengerAttachment>{}};
}

// Answers the conversations of this one body only; no further request is made for more.
api::Result<std::vector<MessengerConversation>> read_conversations(std::string_view body) {
    auto envelope = read<ConversationsEnvelope>(body, kConversationsParse);
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    return into_public_all<RawConversation, MessengerConversation>(std::move(envelope->data));
}

api::Result<std::vector<MessengerMessage>> read_messages(std::string_view body) {
    auto envelope = read<MessagesEnvelope>(body, kMessagesParse);
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    return into_public_all<RawMessage, MessengerMessage>(std::move(envelope->data));
}

// A body that parses but carries no message id is an error too. It does not show that the reply
// went unsent, since the post itself had already succeeded.
api::Result<std::string> read_sent_message_id(std::string_view body) {
    auto sent = read<SendMessageResponse>(body, kSendParse);
    if (!sent)
        return std::unexpected(std::move(sent.error()));
    if (!sent->message_id)
        return std::unexpected(
            FacebookError{FacebookErrorKind::Network, std::string(kNoMessageId)});
    return std::move(*sent->message_id);
}

api::Result<std::string> dispatch_get(const meta_graph::Request& request,
                                      std::string_view page_token,
                                      const support::http::ClientFactory& http) {
    return lift(meta_graph::get(api::kGraphBase, request, page_token, http, api::kWording));
}

// For page id 123 the path is 123/conversations, with the wanted fields as the query.
api::Result<std::vector<MessengerConversation>> list_conversations(
    std::string_view page_id, std::string_view page_token,
    const support::http::ClientFactory& http) {
    auto body = dispatch_get({.segments = {std::string(page_id), "conversations"},
                              .query = {{"fields", std::string(kConversationFields)}}},
                             page_token, http);
    if (!body)
        return std::unexpected(std::move(body.error()));
    return read_conversations(*body);
}

api::Result<std::vector<MessengerMessage>> conversation_messages(
    std::string_view conversation_id, std::string_view page_token,
    const support::http::ClientFactory& http) {
    auto body = dispatch_get({.segments = {std::string(conversation_id), "messages"},
                              .query = {{"fields", std::string(kMessageFields)}}},
                             page_token, http);
    if (!body)
        return std::unexpected(std::move(body.error()));
    return read_messages(*body);
}

// The ordered JSON type keeps keys as inserted. Text "Hi" for recipient "42" gives, spacing aside,
// {"message":{"text":"Hi"},"messaging_type":"RESPONSE","recipient":{"id":"42"}}.
std::string reply_body(std::string_view recipient_id, std::string_view text) {
    nlohmann::ordered_json body;
    body["message"]["text"] = std::string(text);
    body["messaging_type"] = "RESPONSE";
    body["recipient"]["id"] = std::string(recipient_id);
    return support::json::dump(body);
}

// No Page id is passed because Graph resolves "me" from the token, so `page_token` decides which
// Page the reply comes from.
api::Result<std::string> send_reply(std::string_view recipient_id, std::string_view text,
                                    std::string_view page_token,
                                    const support::http::ClientFactory& http) {
    auto body = lift(meta_graph::post_json(api::kGraphBase, {.segments = {"me", "messages"}},
                                           reply_body(recipient_id, text), page_token, http,
                                           api::kWording));
    if (!body)
        return std::unexpected(std::move(body.error()));
    return read_sent_message_id(*body);
}

// Starts from a fresh object, dropping whatever `out` held. The missing scopes are written only
// for the reconnect state.
void to_json(nlohmann::ordered_json& out, const MessengerCapability& capability) {
    out = nlohmann::ordered_json::object();
    switch (capability.state) {
        case CapabilityState::Available:
            out["state"] = "available";
            break;
        case CapabilityState::ReconnectRequired:
            out["state"] = "reconnect_required";
            out["missing_scopes"] = capability.missing_scopes;
            break;
        case CapabilityState::NotConnected:
            out["state"] = "not_connected";
            break;
    }
}

// Without a user token the answer is NotConnected and no request is made. A failed permission
// lookup is returned as an error, not as a capability state.
api::Result<MessengerCapability> check_capability(const std::optional<std::string>& user_token,
                                                  const support::http::ClientFactory& http) {
    if (!user_token)
        return MessengerCapability{CapabilityState::NotConnected, {}};
    auto granted = api::fetch_granted_permissions(*user_token, http);
    if (!granted)
        return std::unexpected(std::move(granted.error()));
    MessengerCapability capability{CapabilityState::Available, {}};
    // Both scopes are checked before deciding, so one answer names everything missing. With only
    // `kMessagingScope` granted, the list holds `kManageMetadataScope` and the state becomes
    // ReconnectRequired.
    for (const std::string_view scope : {kMessagingScope, kManageMetadataScope}) {
        if (!granted->contains(std::string(scope)))
            capability.missing_scopes.emplace_back(scope);
    }
    if (!capability.missing_scopes.empty())
        capability.state = CapabilityState::ReconnectRequired;
    return capability;
}

}  // namespace brindlecove::connectors::facebook::messenger
