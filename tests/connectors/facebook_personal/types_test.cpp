// The Facebook profile records: one JSON form for the page and the cache, every key always
// written in table order, and a strict reader.

#include "connectors/facebook_personal/types.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace brindlecove::connectors::facebook_personal::types {
namespace {

namespace json = support::json;

// Pins the JSON text of the profile records and what their reader accepts. Records are written
// with json::to_text and compared character by character, then read with from_text, which yields
// no value when the text breaks a rule. Writing and reading are not mirror images: absent values
// are written out as null or empty lists, while the reader lets many of those keys be missing. The
// last test covers the error record, which has a JSON form and a separate text form.
TEST(FacebookPersonalRecordsTest, AbsentValuesAreWrittenAsNullInTheirPlaces) {
    FacebookPersonalPost post{.id = "p1", .created_time_unix = -5, .reactions_count = 0};
    EXPECT_EQ(json::to_text(post),
              R"({"id":"p1","message":null,"createdTimeUnix":-5,"permalinkUrl":null,)"
              R"("fullPicture":null,"reactionsCount":0,"commentsCount":null,"sharesCount":null,)"
              R"("attachedMedia":[]})");
    // A reply is the same type as a comment, so it carries its own replies list, written as []
    // when empty.
    FacebookPersonalComment reply{.id = "r", .created_time_unix = 1};
    EXPECT_EQ(json::to_text(reply),
              R"({"id":"r","message":null,"authorName":null,"authorPictureUrl":null,)"
              R"("createdTimeUnix":1,"likeCount":null,"replies":[]})");
    // post_comments keeps its underscore, unlike the camel case keys inside the records.
    EXPECT_EQ(json::to_text(FacebookPersonalCache{}), R"({"profile":null,"post_comments":{}})");
    EXPECT_EQ(json::to_text(FacebookPersonalProfile{.user_id = "U", .name = "N"}),
              R"({"userId":"U","name":"N","pictureUrl":null,"cachedAtUnix":0,"posts":[],)"
              R"("photos":[],"videos":[],"grantedScopes":{"userPosts":false,"userPhotos":false,)"
              R"("userVideos":false}})");
}

TEST(FacebookPersonalRecordsTest, EveryRecordReadsBackEqual) {
    // Takes the edges of the form: the largest unsigned 64-bit like count, which must not pass
    // through a signed or floating type, and replies nested two levels deep.
    const FacebookPersonalComment nested{
        .id = "c1",
        .message = "hi",
        .author_name = "A",
        .created_time_unix = 10,
        .like_count = std::numeric_limits<std::uint64_t>::max(),
        .replies = {{.id = "r1",
                     .created_time_unix = 11,
                     .replies = {{.id = "rr", .created_time_unix = 12}}}}};
    FacebookPersonalCache cache;
    // An empty post id, a time before 1970 and a share count of 0 are real values and must not
    // come back as absent. Only two of the three scopes are set, so a mixed-up flag would show.
    cache.profile = FacebookPersonalProfile{
        .user_id = "U1",
        .name = "Ann",
        .picture_url = "https://p",
        .cached_at_unix = 7,
        .posts = {{.id = "",
                   .message = "m",
                   .created_time_unix = -3,
                   .shares_count = 0,
                   .attached_media = {{.id = "ph", .image_url = "https://i"}}}},
        .photos = {{.id = "ph", .thumbnail_url = "t", .created_time_unix = 5}},
        .videos = {{.id = "v", .title = "T", .created_time_unix = 6}},
        .granted_scopes = {.user_posts = true, .user_videos = true}};
    cache.post_comments["p"] = {.post_id = "p",
                                .comments = {nested},
                                .cached_at_unix = 9,
                                .included_media_comments = true,
                                .limitation = "some"};
    // A failed read holds no value and so compares unequal, which makes this check cover both the
    // parse and the content.
    EXPECT_EQ(json::from_text<FacebookPersonalCache>(json::to_text(cache)), cache);
}

TEST(FacebookPersonalRecordsTest, TheReaderIsStrict) {
    struct Case {
        const char* text;
        bool reads;
    };
    // An unknown key is skipped, but a null list, a number given as text, a fraction, a negative
    // count and a repeated key each fail the record. 18446744073709551616 is 2^64, one more than
    // the count can hold. The last text fails through its nested media entry, which has no id.
    const Case cases[] = {
        {R"({"id":"p","createdTimeUnix":1})", true},
        {R"({"id":"p","createdTimeUnix":1,"extra":{"x":[1]}})", true},
        {R"({"id":"p","createdTimeUnix":1,"attachedMedia":null})", false},
        {R"({"id":"p","createdTimeUnix":"1"})", false},
        {R"({"id":"p","createdTimeUnix":"2024-01-31T12:34:56+0000"})", false},
        {R"({"id":"p","createdTimeUnix":1.5})", false},
        {R"({"id":"p","createdTimeUnix":1,"reactionsCount":-1})", false},
        {R"({"id":"p","createdTimeUnix":1,"reactionsCount":18446744073709551616})", false},
        {R"({"id":"p","createdTimeUnix":1,"message":"a","message":"b"})", false},
        {R"({"createdTimeUnix":1})", false},
        {R"(["p",null,1])", false},
        {R"("p")", false},
        {R"({"id":"p","createdTimeUnix":1,"attachedMedia":[{"imageUrl":"x"}]})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::from_text<FacebookPersonalPost>(c.text).has_value(), c.reads) << c.text;

    // The unknown key is dropped on reading rather than carried along, so it is gone when the
    // record is written again.
    auto extra = json::from_text<FacebookPersonalPost>(R"({"id":"p","createdTimeUnix":1,"x":2})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(json::to_text(*extra).find("\"x\""), std::string::npos);

    // comments has no default here, unlike a post's attachedMedia, which may be left out.
    EXPECT_FALSE(json::from_text<FacebookPersonalPostComments>(
        R"({"postId":"p","cachedAtUnix":1,"includedMediaComments":false})"));
    // The same holds for cachedAtUnix.
    EXPECT_FALSE(json::from_text<FacebookPersonalPostComments>(
        R"({"postId":"p","comments":[],"includedMediaComments":false})"));
    // limitation may be null and reads as absent, and a comment without a replies key gets an
    // empty list.
    auto no_limitation = json::from_text<FacebookPersonalPostComments>(
        R"({"postId":"p","comments":[{"id":"c","createdTimeUnix":1}],"cachedAtUnix":1,)"
        R"("includedMediaComments":false,"limitation":null})");
    ASSERT_TRUE(no_limitation);
    EXPECT_FALSE(no_limitation->limitation);
    EXPECT_TRUE(no_limitation->comments.at(0).replies.empty());
}

TEST(FacebookPersonalRecordsTest, TheErrorHasAJsonAndATextForm) {
    // The quotes inside the message show that both forms escape it.
    const FacebookPersonalError error{FacebookPersonalErrorKind::RateLimited, "say \"x\""};
    // The ordered variant keeps insertion order, so the dump also fixes kind ahead of message.
    nlohmann::ordered_json out;
    to_json(out, error);
    EXPECT_EQ(out.dump(), R"({"kind":"RateLimited","message":"say \"x\""})");
    // This is the error's own to_text, not json::to_text: the kind's name with the quoted message
    // in parentheses.
    EXPECT_EQ(to_text(error), R"(RateLimited("say \"x\""))");
    // These names are the kind values of the JSON form, so changing one changes the written text.
    // RateLimited is already covered by the two forms above.
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::NotConnected), "NotConnected");
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::AuthorizationRequired), "AuthorizationRequired");
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::ConfigMissing), "ConfigMissing");
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::Cancelled), "Cancelled");
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::Network), "Network");
    EXPECT_EQ(kind_name(FacebookPersonalErrorKind::Other), "Other");
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::types
