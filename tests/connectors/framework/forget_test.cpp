// The forget step: what a connector clears of an account, in one order, for a disconnect and for
// a sign-in's save.

#include "connectors/framework/forget.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework::forget {
namespace {

// What the steps did, in order; the steps are plain functions, as a connector's are.
std::vector<std::string>& steps_run() {
    // A function-local static keeps one log for the whole run, so the plain step functions can
    // reach it without captures; the test empties it before each call.
    static std::vector<std::string> log;
    return log;
}

// Returns void, unlike the cache steps below, so a pairing step has no failure to report.
void clear_pairing(const std::filesystem::path&, std::string_view provider) {
    steps_run().push_back("clear pairing " + std::string(provider));
}
void mark_unread(const std::filesystem::path&, std::string_view provider) {
    steps_run().push_back("unread pairing " + std::string(provider));
}
std::expected<void, std::string> clear_cache(const std::filesystem::path&) {
    steps_run().emplace_back("cache");
    return {};
}
// Logs itself before it fails, so the expected log shows both that it ran and that nothing after
// it did.
std::expected<void, std::string> clear_pages(const std::filesystem::path&) {
    steps_run().emplace_back("pages");
    return std::unexpected("failed to remove a Page token");
}
std::expected<void, std::string> clear_extras(const std::filesystem::path&) {
    steps_run().emplace_back("extras");
    return {};
}

struct Failure {
    std::string message;
};
// Handed to forget_account to turn a step's plain error string into the caller's own error type,
// here Failure.
Failure other(std::string message) {
    return {std::move(message)};
}

// `steps` is the exact log expected from forget_account for the reason `why` and the set `what`.
struct Case {
    const char* name;
    Forget why;
    Forgets what;
    std::vector<std::string> steps;
    std::string failure;  // empty: the step succeeds
};

TEST(ForgetAccount, ClearsWhatTheConnectorNamesInOneOrder) {
    const Pairing pairing{
        .provider = "tiktok", .clear = &clear_pairing, .mark_unread = &mark_unread};
    // In the failing case clear_pages stands before clear_cache, so the log must stop at "pages",
    // with neither "cache" nor "extras" after it.
    const std::vector<Case> cases = {
        {"a disconnect removes the pairing, then what is derived, then the extras",
         Forget::Disconnect,
         {.pairing = pairing, .derived = {&clear_cache}, .extras = {&clear_extras}},
         {"clear pairing tiktok", "cache", "extras"},
         ""},
        {"a sign-in marks the pairing unread and keeps the extras",
         Forget::SignIn,
         {.pairing = pairing, .derived = {&clear_cache}, .extras = {&clear_extras}},
         {"unread pairing tiktok", "cache"},
         ""},
        {"the first failure ends the step with its text",
         Forget::Disconnect,
         {.pairing = pairing, .derived = {&clear_pages, &clear_cache}, .extras = {&clear_extras}},
         {"clear pairing tiktok", "pages"},
         "failed to remove a Page token"},
        {"a connector the cloud does not pair clears only its own",
         Forget::SignIn,
         {.derived = {&clear_cache}},
         {"cache"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would still hold the three entries of the first.
        steps_run().clear();
        const auto forgotten = forget_account<Failure>("/data", c.why, c.what, &other);
        // Compares the whole log, so a missing, extra or reordered step fails, in the failing case
        // too.
        EXPECT_EQ(steps_run(), c.steps);
        if (c.failure.empty()) {
            EXPECT_TRUE(forgotten.has_value());
        } else {
            // Asserts rather than expects, because reading error() of a result that holds a value
            // is undefined.
            ASSERT_FALSE(forgotten.has_value());
            EXPECT_EQ(forgotten.error().message, c.failure);
        }
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework::forget
