// The cut-over switches: only a trimmed "true" turns one on, read afresh at every call.

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "publishing/cutover.hpp"

namespace {

namespace cutover = brindlecove::publishing::cutover;

// Puts values into the process environment and checks what the cut-over readers make of them.
// SetUp clears the four switches and TearDown runs it again, so a value set by one test does not
// reach the next. One test sends many spellings through a single switch; the other reads the four
// together, first unset and then as more are turned on within the same process.
class Cutover : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto name : kNames)
            ::unsetenv(std::string(name).c_str());
    }
    void TearDown() override { SetUp(); }
    static constexpr std::string_view kNames[] = {cutover::kFacebook, cutover::kInstagram,
                                                  cutover::kTiktok, cutover::kYoutube};
};

TEST_F(Cutover, OnlyATrimmedLowerCaseTrueIsOn) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // An empty value and an unset variable are separate cases, since the reader meets them
    // differently, and both mean off. Whitespace is trimmed at the ends only, so "tr ue" stays
    // off.
    const std::vector<Case> cases = {
        {"true", true},      {" true ", true}, {"\ntrue\n", true}, {"\t true\r\n", true},
        {"True", false},     {"TRUE", false},  {"1", false},       {"yes", false},
        {"on", false},       {"", false},      {"false", false},   {std::nullopt, false},
        {"\xFFtrue", false}, {"tr ue", false},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("PUBLISH_CUTOVER_TIKTOK", c.value->c_str(), 1);
        else
            ::unsetenv("PUBLISH_CUTOVER_TIKTOK");
        EXPECT_EQ(cutover::flag(cutover::kTiktok), c.on) << c.value.value_or("(unset)");
    }
}

TEST_F(Cutover, TheCommandAnswersAllFourInOrder) {
    nlohmann::ordered_json out;
    to_json(out, cutover::publishing_cutover_flags());
    EXPECT_EQ(out.dump(), R"({"facebook":false,"instagram":false,"tiktok":false,"youtube":false})");
    ::setenv("PUBLISH_CUTOVER_YOUTUBE", "true", 1);
    // The values are positional, in the order of the JSON above: youtube is the fourth.
    EXPECT_EQ(cutover::publishing_cutover_flags(),
              (cutover::PublishingCutoverFlags{false, false, false, true}));
    ::setenv("PUBLISH_CUTOVER_FACEBOOK", "true", 1);
    ::setenv("PUBLISH_CUTOVER_INSTAGRAM", "true", 1);
    EXPECT_EQ(cutover::publishing_cutover_flags(),
              (cutover::PublishingCutoverFlags{true, true, false, true}));
}

}  // namespace
