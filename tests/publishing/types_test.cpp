// The job records as the jobs file, the command answers and the progress events carry them.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "publishing/types.hpp"
#include "support/json.hpp"

namespace {

namespace json = brindlecove::support::json;
using namespace brindlecove::publishing::types;

// Splices `state` in as raw JSON, not as a quoted string, so the caller passes a complete JSON
// value such as {"status":"draft"}. The other keys are fixed and readable, which leaves the state,
// or text appended after the record, to decide whether the read succeeds.
std::string record_with_state(const std::string& state) {
    return R"({"id":"j1","platform":"tiktok","payload":null,"state":)" + state +
           R"(,"createdAtUnix":1,"updatedAtUnix":2})";
}

// State texts that read, and how they are written back.
TEST(PublishJobState, ReadsAndWritesBack) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The input keys may come in any order and unknown ones such as "x" are dropped, while the
    // output has status first and a fixed order after it. An absent externalUrl reads and is
    // written as null. publishAt is kept as plain text: "tomorrow" passes through unchanged.
    const std::vector<Case> cases = {
        {R"({"status":"draft"})", R"({"status":"draft"})"},
        {R"({"bytesSent":5,"status":"draft"})", R"({"status":"draft"})"},
        {R"({"status":"validating"})", R"({"status":"validating"})"},
        {R"({"totalBytes":9,"status":"uploading","bytesSent":3})",
         R"({"status":"uploading","bytesSent":3,"totalBytes":9})"},
        {R"({"status":"processing","x":1})", R"({"status":"processing"})"},
        {R"({"status":"scheduled","publishAt":"tomorrow"})",
         R"({"status":"scheduled","publishAt":"tomorrow"})"},
        {R"({"status":"published","externalId":"v1"})",
         R"({"status":"published","externalId":"v1","externalUrl":null})"},
        {R"({"status":"published","externalId":"v1","externalUrl":"https://t/v1"})",
         R"({"status":"published","externalId":"v1","externalUrl":"https://t/v1"})"},
        {R"({"message":"boom","status":"failed"})", R"({"status":"failed","message":"boom"})"},
        {R"({"status":"cancelled"})", R"({"status":"cancelled"})"},
    };
    for (const auto& c : cases) {
        auto state = json::from_text<PublishJobState>(c.in);
        // The next line dereferences the result, so a failed read has to end the test here.
        ASSERT_TRUE(state) << c.in << ": " << state.error().to_string();
        EXPECT_EQ(json::to_text(*state), c.out) << c.in;
    }
}

TEST(PublishJobState, RefusesUnreadableStates) {
    // A repeated key is refused even when both values agree, and status is matched by exact case.
    // Byte counts must be whole and not negative, so -1 and 1.5 both fail. A failed state needs
    // its message, unlike a published one, which reads without its externalUrl.
    for (const std::string text : {
             R"({})",
             R"({"status":"Draft"})",
             R"({"status":"paused"})",
             R"({"status":1})",
             R"({"status":"draft","status":"draft"})",
             R"({"status":"failed"})",
             R"({"status":"uploading","bytesSent":1})",
             R"({"status":"uploading","bytesSent":-1,"totalBytes":2})",
             R"({"status":"uploading","bytesSent":1.5,"totalBytes":2})",
             R"({"status":"uploading","bytesSent":1,"bytesSent":1,"totalBytes":2})",
             R"({"status":"published","externalId":7})",
             R"("draft")",
         }) {
        EXPECT_FALSE(json::from_text<PublishJobState>(text)) << text;
    }
}

TEST(PublishJobRecord, WritesKeysInOrderAndThePayloadSorted) {
    const std::string in =
        R"({"extra":1,"id":"j1","platform":"tiktok","payload":{"videoPath":"/v.mp4","caption":"c",)"
        R"("nested":{"b":1,"a":[{"z":0,"y":1}]}},"state":{"status":"draft"},)"
        R"("createdAtUnix":-5,"updatedAtUnix":7})";
    auto record = json::from_text<PublishJobRecord>(in);
    ASSERT_TRUE(record) << record.error().to_string();
    // Sorting reaches every object of the payload, also inside arrays: {"z":0,"y":1} comes back
    // with y first. The record's own keys keep their fixed order instead, with platform before
    // payload and state before createdAtUnix. The unknown "extra" is gone, and the negative time
    // -5 survives, which a byte count would not.
    EXPECT_EQ(json::to_text(*record),
              R"({"id":"j1","platform":"tiktok","payload":{"caption":"c","nested":{"a":[{"y":1,)"
              R"("z":0}],"b":1},"videoPath":"/v.mp4"},"state":{"status":"draft"},)"
              R"("createdAtUnix":-5,"updatedAtUnix":7})");
}

TEST(PublishJobRecord, RefusesUnreadableRecords) {
    // Times must be written as integers: 1e2 and 1.0 are refused although their values are whole.
    // The payload may be null but its key may not be left out, and text after the closing brace
    // spoils the whole record.
    for (
        const std::string& text : std::vector<std::string>{
            R"({"id":"j1","platform":"youtube","payload":null,"state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":2})",
            R"({"id":"j1","platform":"tiktok","payload":null,"state":{"status":"draft"},"createdAtUnix":1e2,"updatedAtUnix":2})",
            R"({"id":"j1","platform":"tiktok","payload":null,"state":{"status":"draft"},"createdAtUnix":1.0,"updatedAtUnix":2})",
            R"({"id":"j1","id":"j2","platform":"tiktok","payload":null,"state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":2})",
            R"({"platform":"tiktok","payload":null,"state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":2})",
            R"({"id":"j1","platform":"tiktok","state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":2})",
            record_with_state(R"({"status":"draft"})") + " x",
        }) {
        EXPECT_FALSE(json::from_text<PublishJobRecord>(text)) << text;
    }
    // The same record without the trailing " x" reads, so the last refusal above is down to that
    // text alone.
    EXPECT_TRUE(json::from_text<PublishJobRecord>(record_with_state(R"({"status":"draft"})")));
}

TEST(PublishJobRecord, PayloadDeeperThanTheReaderLimitIsRefused) {
    // The 200 brackets are balanced and the JSON is well formed, so only the nesting depth can
    // cause the refusal.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(json::from_text<PublishJobRecord>(
        R"({"id":"j1","platform":"tiktok","payload":)" + deep +
        R"(,"state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":2})"));
}

TEST(PublishJobRecord, DirectPostIsToldByPrivacyLevel) {
    // The presence of the key decides, not its value: null still counts as a direct post.
    EXPECT_TRUE(is_direct_post(nlohmann::json{{"privacyLevel", nullptr}}));
    EXPECT_FALSE(is_direct_post(nlohmann::json{{"videoPath", "/v.mp4"}}));
    // A JSON string that merely spells the key is no object and has to answer false rather than
    // throw.
    EXPECT_FALSE(is_direct_post(nlohmann::json("privacyLevel")));
}

TEST(PublishValidationError, WritesFieldThenMessage) {
    // ordered_json keeps keys in the order they were inserted, so the dump shows the order in
    // which to_json writes them.
    nlohmann::ordered_json out;
    to_json(out, PublishValidationError{"videoPath", "Select a media file."});
    EXPECT_EQ(out.dump(), R"({"field":"videoPath","message":"Select a media file."})");
}

}  // namespace
