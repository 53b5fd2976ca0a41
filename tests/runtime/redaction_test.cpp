/*
 * Checks that redact masks credentials in free text and leaves the rest readable, and that masking
 * its own output changes nothing. One shared table feeds two tests: the first compares exact
 * results, the second redacts each input twice. The last test repeats the double pass on generated
 * texts, reaching mixtures of headers, pairs and JSON that the table does not list.
 */
#include "runtime/redaction.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::runtime::redaction {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// Built on the first call and shared read-only afterwards, so the tests can run in any order. A
// new row is picked up by both the exact comparison and the double pass, and its name is what a
// failure prints.
const std::vector<Case>& cases() {
    // Key forms differ in strictness. With an equals sign the whole key must match, so error_code
    // and x_api_key stay; the value runs to white space, an ampersand, a semicolon or a double
    // quote, so "secret=a?b'c;d" keeps only ";d". Quoted JSON keys also match in camelCase, an
    // escaped quote does not end their value, and null is left alone. After a bare name and colon
    // refresh_token is masked but code is not, which keeps "status code: 403" readable. An
    // authorization line loses everything up to its newline, including a carriage return.
    static const std::vector<Case> kCases = {
        {"empty", "", ""},
        {"plain text", "nothing to see here", "nothing to see here"},
        {"authorization line", "Authorization: Bearer abc.def", "Authorization: <redacted>"},
        {"authorization with indent and caps", "  AUTHORIZATION:xyz",
         "  AUTHORIZATION: <redacted>"},
        {"authorization line among others", "GET /\nauthorization: Basic Zm9v\nHost: x\n",
         "GET /\nauthorization: <redacted>\nHost: x\n"},
        {"authorization line with crlf", "Authorization: Bearer t\r\nnext",
         "Authorization: <redacted>\nnext"},
        {"prefixed header is no authorization line", "X-Authorization: Bearer tok",
         "X-Authorization: Bearer <redacted>"},
        {"space before colon is no authorization line", "Authorization : secret=abc",
         "Authorization : secret=<redacted>"},
        {"bearer token and further words", "sent Bearer abc123 to the server",
         "sent Bearer <redacted> to the server"},
        {"lower-case bearer untouched", "bearer abc123", "bearer abc123"},
        {"bearer at end", "Bearer ", "Bearer <redacted>"},
        {"bearer before quoted token", "Bearer \"abc\"", "Bearer <redacted>\"abc\""},
        {"bearer token ends at apostrophe", "'Bearer xyz'", "'Bearer <redacted>'"},
        {"two bearer tokens", "Bearer a Bearer b", "Bearer <redacted> Bearer <redacted>"},
        {"query code only", "https://x/cb?code=abc123&state=xyz",
         "https://x/cb?code=<redacted>&state=xyz"},
        {"password in capitals", "PASSWORD=hunter2", "PASSWORD=<redacted>"},
        {"secret key with empty value", "code= next", "code= next"},
        {"secret key at end", "code=", "code="},
        {"all ten keys",
         "code=1 secret=2 apikey=3 api_key=4 password=5 id_token=6 access_token=7 "
         "code_verifier=8 client_secret=9 refresh_token=10",
         "code=<redacted> secret=<redacted> apikey=<redacted> api_key=<redacted> "
         "password=<redacted> id_token=<redacted> access_token=<redacted> "
         "code_verifier=<redacted> client_secret=<redacted> refresh_token=<redacted>"},
        {"non-secret keys", "token=a error_code=b x_api_key=c client-secret=d",
         "token=a error_code=b x_api_key=c client-secret=d"},
        {"value holding a pair stays", "note=code=abc", "note=code=abc"},
        {"leading equals sign", "=code", "=code"},
        {"value runs past question mark and apostrophe", "secret=a?b'c;d", "secret=<redacted>;d"},
        {"value ends at double quote", "\"code=abc\"", "\"code=<redacted>\""},
        {"key after semicolon", "a=1;secret=2", "a=1;secret=<redacted>"},
        {"key after no-break space", "x\u00a0code=abc", "x\u00a0code=<redacted>"},
        {"key after ideographic space", "x\u3000code=abc", "x\u3000code=<redacted>"},
        {"value ends at no-break space", "code=abc\u00a0rest", "code=<redacted>\u00a0rest"},
        {"json string member", R"({"access_token":"ya29.abc","expires_in":3599})",
         R"({"access_token":"<redacted>","expires_in":3599})"},
        {"json member with spaces and caps", R"({ "Refresh_Token" : "1//x\"y", "a":1})",
         R"({ "Refresh_Token" : "<redacted>", "a":1})"},
        {"json number member", R"({"code": 123456, "b": 2})", R"({"code": <redacted>, "b": 2})"},
        {"json null member stays", R"({"id_token":null})", R"({"id_token":null})"},
        {"json non-secret member stays", R"({"token_type":"Bearer","scope":"a b"})",
         R"({"token_type":"Bearer","scope":"a b"})"},
        {"json member in quoted text", R"(body "{\"client_secret\":\"s3cr3t\",\"x\":1}")",
         R"(body "{\"client_secret\":\"<redacted>\",\"x\":1}")"},
        {"json member cut off", R"({"refresh_token":"abc)", R"({"refresh_token":"<redacted>)"},
        {"json key that is only a value", R"(["code","x"])", R"(["code","x"])"},
        {"camelCase json member", R"({"tokenSet":{"accessToken":"ya29.SECRET","scope":"s"}})",
         R"({"tokenSet":{"accessToken":"<redacted>","scope":"s"}})"},
        {"camelCase names of every secret",
         R"({"refreshToken":"a","idToken":"b","clientSecret":"c","codeVerifier":"d","ApiKey":"e"})",
         R"({"refreshToken":"<redacted>","idToken":"<redacted>","clientSecret":"<redacted>",)"
         R"("codeVerifier":"<redacted>","ApiKey":"<redacted>"})"},
        {"longer camelCase names stay", R"({"accessTokenType":"x","xApiKey":"y","v2code":"z"})",
         R"({"accessTokenType":"x","xApiKey":"y","v2code":"z"})"},
        {"setting with a quoted value", R"(client_secret="s3cr3t" next)",
         R"(client_secret="<redacted>" next)"},
        {"setting with spaces and a quoted value", "password = 'hunter2'",
         "password = '<redacted>'"},
        {"printed dictionary", "{'access_token': 'X', 'expires_in': 3599}",
         "{'access_token': '<redacted>', 'expires_in': 3599}"},
        {"bare name and colon", "refresh_token:X rest", "refresh_token:<redacted> rest"},
        {"bare name and colon then a space", "refresh_token: X", "refresh_token: <redacted>"},
        {"bare name, space and colon stays", "code : 42", "code : 42"},
        {"a status code in prose stays", "status code: 403, exit code:1",
         "status code: 403, exit code:1"},
        {"hyphenated name stays", "client-secret: x", "client-secret: x"},
        {"ill-formed bytes pass through", std::string("a\xff code=\xfe\xfd b"),
         std::string("a\xff code=<redacted> b")},
    };
    return kCases;
}

TEST(Redact, Table) {
    for (const Case& c : cases()) {
        EXPECT_EQ(redact(c.input), c.expected) << c.name;
    }
}

// Text may pass through redact more than once, so a mask has to be a fixed point:
// "code=abc123&state=xyz" becomes "code=<redacted>&state=xyz", and the second pass must replace
// the mask with itself. The expected column is not used here.
TEST(Redact, IsIdempotentOnEveryCase) {
    for (const Case& c : cases()) {
        std::string once = redact(c.input);
        EXPECT_EQ(redact(once), once) << c.name;
    }
}

// Random texts built from the fragments the passes react to: masking its own output changes
// nothing.
TEST(Redact, IsIdempotentOnRandomTexts) {
    // Single quotes, colons and backslashes are separate entries so that whole forms can arise by
    // chance: a quote, access_token, a quote, a colon, a quote, abc and a quote make a JSON member
    // in seven picks. "<redacted>" and "null" are included so that input can already hold a mask
    // or the value JSON members keep.
    const std::vector<std::string> fragments = {
        "Bearer ",
        "bearer ",
        "Authorization:",
        "authorization: ",
        "code",
        "secret",
        "=",
        "&",
        ";",
        "?",
        "\"",
        "'",
        " ",
        "\n",
        "\r",
        ":",
        "{",
        "}",
        ",",
        "\\",
        "\\\"",
        "abc",
        "access_token",
        "accessToken",
        "-",
        "\u00a0",
        "<redacted>",
        "null",
        "x",
    };
    // The fixed seed makes a failure repeatable with the same standard library; another library
    // may map the same generator to different picks.
    std::mt19937 rng(12345);
    // Both bounds are inclusive, hence the minus one, and the list must not be empty or the
    // subtraction would wrap.
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // The length is drawn once per text, and a draw of 0 leaves the text empty, which is a
        // valid input too.
        for (int n = length(rng); n > 0; --n) {
            text += fragments[pick(rng)];
        }
        std::string once = redact(text);
        // ASSERT ends the test at the first failing text instead of reporting up to 20000 of them.
        // The printed input can be copied into the table as a new row.
        ASSERT_EQ(redact(once), once) << "input: " << text;
    }
}

}  // namespace
}  // namespace brindlecove::runtime::redaction
