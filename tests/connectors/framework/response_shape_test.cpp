#include "connectors/framework/response_shape.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework {
namespace {

// Feeds unknown_shape_message a status and a body and compares the whole sentence it returns. The
// ending depends on the body: text that does not parse as JSON is reported as such, an object with
// fields has their names listed, and other JSON gets the short ending.
TEST(UnknownShapeMessage, Table) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string lead = "X token request failed";
    // The parse must use up the whole body, so "{} trailing" counts as invalid even with status
    // 200. Names are listed once and in byte order: "Beta" precedes "alpha" because capitals sort
    // first, and the repeated "b" gives [a, b].
    const std::vector<Case> cases = {
        {503, "<html>down</html>",
         "X token request failed (status 503 Service Unavailable) and the response body was not "
         "valid JSON."},
        {502, "",
         "X token request failed (status 502 Bad Gateway) and the response body was not "
         "valid JSON."},
        {200, "{} trailing",
         "X token request failed (status 200 OK) and the response body was not valid JSON."},
        {400, R"({"zeta":1,"alpha":2,"Beta":3})",
         "X token request failed (status 400 Bad Request) with an unrecognized response shape; "
         "top-level fields present: [Beta, alpha, zeta]"},
        {400, R"({"b":1,"a":2,"b":3})",
         "X token request failed (status 400 Bad Request) with an unrecognized response shape; "
         "top-level fields present: [a, b]"},
        {599, "{}",
         "X token request failed (status 599 <unknown status code>) with an unrecognized "
         "response shape."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unknown_shape_message(lead, c.status, c.body), c.expected) << c.body;
    }
    // These are valid JSON without top-level names, so they must end like the empty object.
    for (const char* other : {"[]", "[1]", "\"text\"", "5", "true", "null"}) {
        EXPECT_EQ(unknown_shape_message(lead, 500, other),
                  "X token request failed (status 500 Internal Server Error) with an "
                  "unrecognized response shape.")
            << other;
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework
