// The Messenger inbox over an in-memory secret store and a loopback graph.facebook.com: how
// Facebook's answers become the page's records, the requests each call sends, the Page check,
// the capability and the conversation cache file.

#include "connectors/facebook/messenger.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/messenger_page_check.hpp"
#include "connectors/facebook/store.hpp"
#include "runtime/secure_store.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook::messenger {
namespace {

using testing::CannedResponse;
using types::FacebookErrorKind;

// Only the fixed start of the message is kept here, because the JSON reader's own text follows it.
constexpr const char* kConversationsParse =
    "failed to parse the Messenger conversations response: ";
constexpr const char* kMessagesParse = "failed to parse the Messenger message history response: ";

// The ordered JSON type keeps members in the order they were added, so a dump can be compared as
// plain text, member order included.
template <class T>
std::string page_json(const T& value) {
    nlohmann::ordered_json out;
    to_json(out, value);
    return out.dump();
}

// The page's JSON of an answer, or "error: <message>" for a failed read.
template <class T>
std::string outcome(const api::Result<T>& result) {
    if (!result)
        return "error: " + result.error().message;
    // Starting from an explicit array makes an empty list dump as "[]"; a default JSON value would
    // dump as "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : *result)
        list.push_back(support::json::to_json(item));
    return list.dump();
}

// An error is expected by its message's start (the reader's own words follow it).
void expect_outcome(const std::string& got, const std::string& expected) {
    // The "error: " mark selects the comparison: a prefix match for errors, an exact match for
    // records.
    if (expected.starts_with("error: "))
        EXPECT_TRUE(got.starts_with(expected)) << got;
    else
        EXPECT_EQ(got, expected);
}

TEST(MessengerRecordsTest, ConversationAnswers) {
    struct Case {
        const char* body;
        std::string expected;  // a prefix for errors
    };
    // The reader is lenient about absent fields and strict about wrong ones. No data gives an
    // empty list, a missing conversation id becomes "", and a participant's email is dropped. A
    // participant without an id, an unread count of -1 or 1.5, or a repeated key fails the whole
    // answer.
    const std::vector<Case> cases = {
        {"{}", "[]"},
        {R"({"data":[],"paging":{"next":"https://graph.facebook.com/next"}})", "[]"},
        {R"({"data":[{"id":"c1"}]})",
         R"([{"id":"c1","participants":[],"snippet":null,"updatedTime":null,"unreadCount":null}])"},
        {R"({"data":[{"participants":{"data":[]},"unread_count":0}]})",
         R"([{"id":"","participants":[],"snippet":null,"updatedTime":null,"unreadCount":0}])"},
        {R"({"data":[{"id":"c1","snippet":"hey","updated_time":"2025-01-01T00:00:00+0000",)"
         R"("participants":{"data":[{"id":"9","name":"Ann","email":"a@x"},{"id":"1"}]},)"
         R"("unread_count":3}]})",
         R"([{"id":"c1","participants":[{"id":"9","name":"Ann"},{"id":"1","name":null}],)"
         R"("snippet":"hey","updatedTime":"2025-01-01T00:00:00+0000","unreadCount":3}])"},
        {R"({"data":[{"id":"c1","participants":{"data":[{"name":"Ann","email":"a@x"}]}}]})",
         std::string("error: ") + kConversationsParse},
        {R"({"data":[{"id":"c1","unread_count":-1}]})",
         std::string("error: ") + kConversationsParse},
        {R"({"data":[{"id":"c1","unread_count":1.5}]})",
         std::string("error: ") + kConversationsParse},
        {R"({"data":[{"id":"c1","id":"c2"}]})", std::string("error: ") + kConversationsParse},
        {"not json", std::string("error: ") + kConversationsParse},
    };
    for (const auto& c : cases) {
        // Puts the body into the failure text, since the table rows have no names.
        SCOPED_TRACE(c.body);
        expect_outcome(outcome(read_conversations(c.body)), c.expected);
    }
}

TEST(MessengerRecordsTest, MessageAnswersAndTheAttachmentAddress) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // A message without an id is read with "", but a sender without one fails the answer. In the
    // attachment row the second item has image data without an address, so its video address is
    // used; the last has no address at all and keeps a null url.
    const std::vector<Case> cases = {
        {R"({"data":[{}]})",
         R"([{"id":"","message":null,"from":null,"createdTime":null,"attachments":[]}])"},
        {R"({"data":[{"id":"m1","message":"hi","from":{"id":"9","name":"Ann"},)"
         R"("created_time":"2025-01-01T00:00:00+0000"}]})",
         R"([{"id":"m1","message":"hi","from":{"id":"9","name":"Ann"},)"
         R"("createdTime":"2025-01-01T00:00:00+0000","attachments":[]}])"},
        // The image's address before the file's; an image without one passes to the video.
        {R"({"data":[{"id":"m","attachments":{"data":[)"
         R"({"mime_type":"image/png","image_data":{"url":"https://i"},"file_url":"https://f"},)"
         R"({"image_data":{"width":3},"video_data":{"url":"https://v"}},)"
         R"({"file_url":"https://f"},{"mime_type":"text/plain"}]}}]})",
         R"([{"id":"m","message":null,"from":null,"createdTime":null,"attachments":[)"
         R"({"mimeType":"image/png","url":"https://i"},{"mimeType":null,"url":"https://v"},)"
         R"({"mimeType":null,"url":"https://f"},{"mimeType":"text/plain","url":null}]}])"},
        {R"({"data":[{"id":"m","from":{"name":"Ann"}}]})", std::string("error: ") + kMessagesParse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        expect_outcome(outcome(read_messages(c.body)), c.expected);
    }
}

class MessengerCallsTest : public GraphFixture {
  protected:
    // The variable belongs to the process, so a pin left behind would reach later tests. Clearing
    // it here also covers a test body that an ASSERT ended early.
    void TearDown() override {
        ::unsetenv("FACEBOOK_TARGET_PAGE_ID");
        GraphFixture::TearDown();
    }
};

TEST_F(MessengerCallsTest, TheReadsSendTheirFieldsAndOneSegmentIds) {
    server_.on("GET", "/v21.0/P1/conversations", {.body = R"({"data":[]})"});
    ASSERT_TRUE(list_conversations("P1", "page-tok", server_.client_factory()));
    const auto listed = server_.requests_to("/v21.0/P1/conversations");
    ASSERT_EQ(listed.size(), 1u);
    // The query is compared whole, with its commas encoded as %2C, so a token added to the address
    // would fail here. It belongs in the Authorization header checked next.
    EXPECT_EQ(listed[0].query(), "fields=participants%2Csnippet%2Cupdated_time%2Cunread_count");
    EXPECT_EQ(listed[0].header("Authorization"), "Bearer page-tok");

    // An id must stay one path segment. Unencoded, ".." could be resolved away as a parent step,
    // and in "a/b?c" the slash would add a segment and the question mark would start the query.
    for (const auto& [id, target] : std::vector<std::pair<std::string, std::string>>{
             {"..", "/v21.0/%2E%2E/messages"}, {"a/b?c", "/v21.0/a%2Fb%3Fc/messages"}}) {
        (void)conversation_messages(id, "page-tok", server_.client_factory());
        // The call's own result is ignored, as no route is set for these paths; the fake records
        // the request all the same.
        const auto sent = server_.requests().back();
        // Cuts the target at the question mark, leaving the encoded path to compare by itself.
        EXPECT_EQ(sent.target.substr(0, sent.target.find('?')), target);
        EXPECT_EQ(sent.query(),
                  "fields=message%2Cfrom%2Ccreated_time%2Cattachments%7Bmime_type%2Cimage_data%"
                  "2Cvideo_data%2Cfile_url%7D");
    }
}

TEST_F(MessengerCallsTest, TheReplySendsTheCompactBodyAndAnswersTheMessageId) {
    struct Case {
        CannedResponse answer;
        std::optional<std::string> id;
        FacebookErrorKind kind;
        std::string message;
    };
    // A successful status is not enough: an absent or null message_id is reported as a Network
    // error. A 403 becomes AuthorizationRequired with a fixed text in place of Facebook's own
    // "no". The kind in the first row is filler, since a row with an id never compares it.
    const std::vector<Case> cases = {
        {{.body = R"({"message_id":"mid.1","recipient_id":"42"})"}, "mid.1", {}, ""},
        {{.body = "{}"},
         std::nullopt,
         FacebookErrorKind::Network,
         "Facebook did not return a message id for the sent reply."},
        {{.body = R"({"message_id":null})"},
         std::nullopt,
         FacebookErrorKind::Network,
         "Facebook did not return a message id for the sent reply."},
        {{.status = 403, .body = R"({"error":{"message":"no","code":10}})"},
         std::nullopt,
         FacebookErrorKind::AuthorizationRequired,
         "Facebook access was denied. Please reconnect."},
    };
    for (const auto& c : cases) {
        // Registering the route again replaces the previous row's answer.
        server_.on("POST", "/v21.0/me/messages", c.answer);
        const auto sent = send_reply("42", "hi \"there\"", "page-tok", server_.client_factory());
        const auto request = server_.requests().back();
        // The text comparison fixes the key order and the lack of spaces as well as the content,
        // and shows that quotes in the reply are escaped.
        EXPECT_EQ(request.body, R"({"message":{"text":"hi \"there\""},"messaging_type":"RESPONSE",)"
                                R"("recipient":{"id":"42"}})");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer page-tok");
        if (c.id) {
            ASSERT_TRUE(sent) << sent.error().message;
            EXPECT_EQ(*sent, *c.id);
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error(), (types::FacebookError{c.kind, c.message}));
        }
    }
}

TEST_F(MessengerCallsTest, APageTokenWithALineBreakIsRefusedBeforeSending) {
    // Put into a header as it is, the line break would end the Authorization line and begin a
    // second header.
    const auto sent = send_reply("42", "hi", "tok\r\nX-Evil: 1", server_.client_factory());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, FacebookErrorKind::Network);
    // A zero count shows that the refusal comes before a request goes out, not from the server's
    // answer.
    EXPECT_EQ(server_.request_count(), 0u);
}

// Goes through the checks made before the bot acts as a Page: a stored token, a usable Page id, a
// matching pin, and last a profile request whose id must agree.
TEST_F(MessengerCallsTest, ThePageCheck) {
    struct Case {
        const char* name;
        std::optional<std::string> stored_id;  // none: no primary Page token
        std::optional<std::string> pin;
        const char* profile_id;
        std::optional<std::string> refusal;  // none: the stored token is answered
        bool asks_facebook;
    };
    // The first three rows are refused locally, so Facebook is not asked. Pins are trimmed: " P1 "
    // matches P1, " P2 " is reported as P2, and a pin of spaces counts as no pin. Only the last
    // refusal needs the network, since it depends on the id that comes back.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, "P1",
         "No Facebook Page is connected. Connect Facebook from Connections and select a Page.",
         false},
        {"blank id", " ", "P1", "P1",
         "The stored Facebook Page token has no Page id, reconnect Facebook from Connections.",
         false},
        {"pinned elsewhere", "P1", " P2 ", "P1",
         "Refusing to act: FACEBOOK_TARGET_PAGE_ID is pinned to P2, but the connected Page is P1.",
         false},
        {"blank pin", "P1", "   ", "P1", std::nullopt, true},
        {"pin with spaces", "P1", " P1 ", "P1", std::nullopt, true},
        {"another id answered", "P1", std::nullopt, "P9",
         "Facebook returned Page id P9 for the connected Page's token, but P1 was expected, "
         "refusing to act.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a primary token. On the first round there is nothing to remove,
        // so removing an absent item has to succeed too.
        ASSERT_TRUE(runtime::secure_store::remove(store::kNamespace, store::kPrimaryAccount));
        if (c.stored_id) {
            ASSERT_TRUE(store::save_page_token({*c.stored_id, "page-tok"}));
        }
        // Both branches are needed, because the pin of the previous row is still set in the
        // process.
        if (c.pin)
            ::setenv("FACEBOOK_TARGET_PAGE_ID", c.pin->c_str(), 1);
        else
            ::unsetenv("FACEBOOK_TARGET_PAGE_ID");
        // The path stays at P1, the id stored in the rows that ask; only the id inside the answer
        // changes.
        server_.on("GET", "/v21.0/P1",
                   {.body = std::string(R"({"id":")") + c.profile_id + R"(","name":"One"})"});
        // The server counts over the whole test, so each row compares the difference.
        const std::size_t before = server_.request_count();

        const auto checked = publish_api::verify_target_and_load_token(server_.client_factory());
        EXPECT_EQ(server_.request_count() - before, c.asks_facebook ? 1u : 0u);
        if (c.refusal) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, *c.refusal);
            // A refusal must not look like a Network error, so it stays distinct from a failed
            // connection.
            EXPECT_NE(checked.error().kind, FacebookErrorKind::Network);
        } else {
            ASSERT_TRUE(checked) << checked.error().message;
            EXPECT_EQ(*checked, (types::FacebookPageToken{"P1", "page-tok"}));
        }
    }
}

TEST_F(MessengerCallsTest, TheCapabilityFromTheGrantedPermissions) {
    struct Case {
        std::optional<std::string> permissions;  // none: no user token
        std::string expected;
    };
    // Builds a permissions answer, with a comma before each item but the first. The pair "email",
    // "granted" gives {"data":[{"permission":"email","status":"granted"}]}.
    const auto granted = [](std::vector<std::pair<const char*, const char*>> items) {
        std::string data;
        for (const auto& [name, status] : items)
            data += std::string(data.empty() ? "" : ",") + R"({"permission":")" + name +
                    R"(","status":")" + status + R"("})";
        return R"({"data":[)" + data + "]}";
    };
    // Both scopes must have the status "granted"; a declined one is listed as missing like an
    // absent one, and unrelated ones such as email are ignored. With both missing, pages_messaging
    // comes first.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"state":"not_connected"})"},
        {R"({"data":[]})", R"({"state":"reconnect_required","missing_scopes":["pages_messaging",)"
                           R"("pages_manage_metadata"]})"},
        {granted({{"pages_manage_metadata", "granted"}, {"pages_messaging", "declined"}}),
         R"({"state":"reconnect_required","missing_scopes":["pages_messaging"]})"},
        {granted({{"pages_messaging", "granted"}}),
         R"({"state":"reconnect_required","missing_scopes":["pages_manage_metadata"]})"},
        {granted({{"email", "granted"},
                  {"pages_manage_metadata", "granted"},
                  {"pages_messaging", "granted"}}),
         R"({"state":"available"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::size_t before = server_.request_count();
        if (c.permissions)
            server_.on("GET", "/v21.0/me/permissions", {.body = *c.permissions});
        const auto capability =
            check_capability(c.permissions ? std::optional<std::string>("user-tok") : std::nullopt,
                             server_.client_factory());
        // Being disconnected or lacking scopes is a normal answer, not an error, so every row must
        // succeed.
        ASSERT_TRUE(capability) << capability.error().message;
        EXPECT_EQ(page_json(*capability), c.expected);
        // Without a user token the state is known at once and no request may be sent.
        EXPECT_EQ(server_.request_count() - before, c.permissions ? 1u : 0u);
    }
}

TEST_F(MessengerCallsTest, TheCacheFile) {
    // Some conversation fields are left unset, so the round trip covers set and unset values
    // together.
    const messenger_cache::MessengerConversationsSnapshot snapshot{
        .conversations = {{.id = "c1", .participants = {{"9", "Ann"}}, .unread_count = 2}},
        .cached_at_unix = 1'700'000'000};
    // A data directory that does not exist yet is created.
    const auto data = dir() / "not-yet";
    ASSERT_TRUE(messenger_cache::save(data, snapshot));
    EXPECT_EQ(messenger_cache::load(data).value(), snapshot);

    // In order: no time stamp, no conversations, a conversation without an id, a repeated key and
    // an empty file. The missing id is refused here, although the reader of Facebook's answers
    // turns it into "".
    for (const char* text : {
             R"({"conversations":[]})",
             R"({"cachedAtUnix":1})",
             R"({"conversations":[{"participants":[]}],"cachedAtUnix":1})",
             R"({"conversations":[],"cachedAtUnix":1,"cachedAtUnix":2})",
             "",
         }) {
        EXPECT_FALSE(messenger_cache::parse(text)) << text;
    }
    // An unknown member is accepted, so a file with extra fields still loads.
    EXPECT_TRUE(messenger_cache::parse(R"({"conversations":[],"cachedAtUnix":1,"x":0})"));

    // The cache's place taken by a directory: the write fails with its text.
    const auto blocked = dir() / "blocked";
    // The file's own name is taken here, by a directory that is not empty, so the finished cache
    // cannot be put in its place.
    std::filesystem::create_directories(blocked / messenger_cache::kCacheFile / "inside");
    const auto failed = messenger_cache::save(blocked, snapshot);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to write cache file: ")) << failed.error();

    // The second round finds no file, and clearing must still succeed.
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(messenger_cache::clear(data));
    // Calling value() also makes the test fail if the load reports an error instead of an absent
    // snapshot.
    EXPECT_FALSE(messenger_cache::load(data).value());
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::messenger
