/*
 * Pins down how the JSON layer behaves from outside: which texts it accepts, the wording, position
 * and category of its errors, and the text it writes. Small record types declare their mapping
 * through json_fields or json_enum. The tests then push text through Document::parse or from_text,
 * in-memory values through from_json, and C++ values back out through to_text. Two helpers turn an
 * outcome into one string, so that tables of cases can compare success and failure alike. Messages
 * are compared whole, so rewording one or moving a column by one byte breaks rows here.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlecove::support::json {
namespace {

enum class Product { Free, Premium, Family };

// An enum cannot hold member functions, so its mapping is a free function, picked by a
// std::type_identity argument that carries the type and no value. The order of the pairs shows in
// messages: an unknown variant is answered with `free`, `premium`, `family` in this order, and the
// name "Product" appears in "expected enum Product".
constexpr auto json_enum(std::type_identity<Product>) {
    return enumeration<Product>(
        "Product",
        {{Product::Free, "free"}, {Product::Premium, "premium"}, {Product::Family, "family"}});
}

struct Inner {
    std::string id;
    bool operator==(const Inner&) const = default;

    // The record name is not decoration: it is the text after "expected struct" when the JSON
    // value is no object. The member has no modifier and is not optional, so an object without
    // `id` fails.
    static constexpr auto json_fields() { return record("Inner", field("id", &Inner::id)); }
};

// Covers the kinds of member side by side: `name`, `count` and `tags` must be present, the
// std::optional ones may be missing or null, and `flag` falls back to a default. The defaulted
// equality is what lets the round trip in the write test compare whole records.
struct Sample {
    std::string name;
    std::uint64_t count = 0;
    std::optional<std::int64_t> delta;
    std::vector<std::string> tags;
    // Starts as true on purpose for the tests: a missing or null `flag` must read as true, which
    // shows that or_default keeps this initializer instead of the false that a value-initialized
    // bool would give.
    bool flag = true;
    std::optional<Inner> inner;
    std::optional<Product> product;
    bool operator==(const Sample&) const = default;

    // The order of the fields matters twice. Members are written in this order, and when several
    // required ones are missing the first of them is reported: an object holding just `count`
    // lacks both `name` and `tags` and fails on `name`.
    static constexpr auto json_fields() {
        return record("Sample", field("name", &Sample::name), field("count", &Sample::count),
                      field("delta", &Sample::delta), field("tags", &Sample::tags),
                      field("flag", &Sample::flag).or_default(), field("inner", &Sample::inner),
                      field("product", &Sample::product));
    }
};

// A record mapped from outside its type, with repeated members counting once.
struct Lenient {
    std::string id;
    bool operator==(const Lenient&) const = default;
};

// Has to stay in the same namespace as Lenient. The header comes before this declaration, so its
// templates can find the function only by argument-dependent lookup, through the template argument
// of std::type_identity.
constexpr auto json_fields(std::type_identity<Lenient>) {
    return record("Lenient", field("id", &Lenient::id)).last_wins();
}

// Two optional strings that differ in one modifier. When empty, `skippedReason` leaves no key
// behind, while `note` is written as null, so a default Report becomes {"note":null}.
struct Report {
    std::optional<std::string> skipped_reason;
    std::optional<std::string> note;

    static constexpr auto json_fields() {
        return record("Report", field("skippedReason", &Report::skipped_reason).omit_if_absent(),
                      field("note", &Report::note));
    }
};

// A member with its own codec: a number written as text.
struct DecimalText {
    static std::expected<std::uint64_t, Error> read(const Value& value) {
        // The kind is checked before get_string is called. It also means a plain JSON number is
        // refused, even one that would fit. The error is built from the value itself, which is how
        // it gets a line and column.
        if (!value.is_string()) {
            return std::unexpected(value.invalid_type(messages::expected_string));
        }
        const std::string& text = value.get_string();
        // std::stoull alone is too lenient for this format: it would read "4x" as 4, skip leading
        // blanks and accept a sign, turning "-1" into a huge number. Empty text needs its own
        // test, because find_first_not_of finds nothing wrong in it while std::stoull throws on
        // it.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            return std::unexpected(value.error("invalid decimal text: " + text));
        }
        return std::stoull(text);
    }
    // The counterpart of read: the returned std::string converts to a JSON string, so 7 is written
    // as "7" in quotes.
    static nlohmann::ordered_json write(std::uint64_t value) { return std::to_string(value); }
};

struct Counted {
    std::uint64_t total = 0;
    std::optional<std::uint64_t> limit;

    // The codec is chosen per field, so other std::uint64_t members such as Sample::count still
    // read and write plain numbers. Optional wraps the codec: null becomes an empty optional, and
    // other values go to DecimalText, so "x" fails with its message.
    static constexpr auto json_fields() {
        return record("Counted", field<DecimalText>("total", &Counted::total),
                      field<Optional<DecimalText>>("limit", &Counted::limit));
    }
};

// Stops after parsing and maps the text to no type, so it shows syntax and depth errors but not a
// wrong member. Success gives the fixed word "parsed", which makes a failed comparison print the
// actual message.
std::string failure(std::string_view text, ParseOptions options = {}) {
    auto parsed = Document::parse(text, options);
    if (parsed) {
        return "parsed";
    }
    return parsed.error().to_string();
}

// Goes one step further than failure: the text is also mapped to T, so missing members, wrong
// types and range errors show up too. The value itself is dropped and success gives "read", so
// tests that care about the result call from_text directly.
template <class T>
std::string read_failure(std::string_view text) {
    auto read = from_text<T>(text);
    if (read) {
        return "read";
    }
    return read.error().to_string();
}

TEST(JsonSyntaxTest, MalformedTextNamesTheFaultAndWhereReadingStopped) {
    struct Case {
        // A std::string and not a char pointer, because some cases contain NUL bytes. Those are
        // built with an explicit length; without it the text would end at the first NUL and the
        // case would test something else.
        std::string text;
        std::string expected;
        Category category;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0", Category::Eof},
        {"   ", "EOF while parsing a value at line 1 column 3", Category::Eof},
        {"{", "EOF while parsing an object at line 1 column 1", Category::Eof},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4", Category::Eof},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5", Category::Eof},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7", Category::Eof},
        {"[", "EOF while parsing a list at line 1 column 1", Category::Eof},
        {"[1,", "EOF while parsing a value at line 1 column 3", Category::Eof},
        {"[1,\n", "EOF while parsing a value at line 2 column 0", Category::Eof},
        {"\"abc", "EOF while parsing a string at line 1 column 4", Category::Eof},
        {"tru", "EOF while parsing a value at line 1 column 3", Category::Eof},
        {"-", "EOF while parsing a value at line 1 column 1", Category::Eof},
        {"trux", "expected ident at line 1 column 4", Category::Syntax},
        {"x", "expected value at line 1 column 1", Category::Syntax},
        {"[1, x]", "expected value at line 1 column 5", Category::Syntax},
        {"[\x01]", "expected value at line 1 column 2", Category::Syntax},
        {"]", "expected value at line 1 column 1", Category::Syntax},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", Category::Syntax},
        {"1 2", "trailing characters at line 1 column 3", Category::Syntax},
        {"{} x", "trailing characters at line 1 column 4", Category::Syntax},
        {"{}\n\n  {}", "trailing characters at line 3 column 3", Category::Syntax},
        {"[1 2]", "expected `,` or `]` at line 1 column 4", Category::Syntax},
        {"[1 \"abc", "expected `,` or `]` at line 1 column 4", Category::Syntax},
        {"{\"a\" 1}", "expected `:` at line 1 column 6", Category::Syntax},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", Category::Syntax},
        {"[1,]", "trailing comma at line 1 column 4", Category::Syntax},
        {"{\"a\":1,}", "trailing comma at line 1 column 8", Category::Syntax},
        {"{1:2}", "key must be a string at line 1 column 2", Category::Syntax},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8", Category::Syntax},
        {"01", "invalid number at line 1 column 2", Category::Syntax},
        {"[-01]", "invalid number at line 1 column 4", Category::Syntax},
        {"1.x", "invalid number at line 1 column 3", Category::Syntax},
        {"1e400", "number out of range at line 1 column 5", Category::Syntax},
        {"\"a\\qb\"", "invalid escape at line 1 column 4", Category::Syntax},
        {"\"\\u12x4\"", "invalid escape at line 1 column 6", Category::Syntax},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
         Category::Syntax},
        {"{\"a\nb\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0",
         Category::Syntax},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8",
         Category::Syntax},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7", Category::Syntax},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2", Category::Syntax},
        // Columns count bytes: the é before the fault takes two.
        {"[\"\xC3\xA9\", x]", "expected value at line 1 column 8", Category::Syntax},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7", Category::Syntax},
        // A NUL byte ends nothing: it is a stray byte where it stands, and inside a string an
        // unescaped control character.
        {std::string("123\0", 4), "trailing characters at line 1 column 4", Category::Syntax},
        {std::string("{\"a\":1}\0{\"b\":2}", 15), "trailing characters at line 1 column 8",
         Category::Syntax},
        {std::string("[1, \0 2]", 8), "expected value at line 1 column 5", Category::Syntax},
        {std::string(" \0 ", 3), "expected value at line 1 column 2", Category::Syntax},
        {std::string("\0", 1), "expected value at line 1 column 1", Category::Syntax},
        {std::string("{\"a\":1\0}", 8), "expected `,` or `}` at line 1 column 7", Category::Syntax},
        {std::string("\"a\0b\"", 5),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
         Category::Syntax},
    };
    for (const Case& c : cases) {
        auto parsed = Document::parse(c.text);
        // Must be an ASSERT, since the next two lines read the error, which exists only on
        // failure. It ends the whole test, so later cases do not run once one text parses
        // unexpectedly.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().to_string(), c.expected) << c.text;
        // The category is not part of the printed text, so it needs a comparison of its own.
        EXPECT_EQ(parsed.error().category, c.category) << c.text;
    }
}

TEST(JsonSyntaxTest, WellFormedTextParsesWithWhiteSpaceAround) {
    // Includes the ends of the number ranges: the largest unsigned and the smallest signed 64-bit
    // integer, and 1e308, which still fits a double, whereas the table above refuses 1e400.
    const std::string cases[] = {
        "0",
        "-0",
        "1.5e-3",
        " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n ",
        "[]",
        "{}",
        "\"\"",
        "null",
        "[true,false,null]",
        "18446744073709551615",
        "-9223372036854775808",
        "1e308",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(failure(text), "parsed") << text;
    }
}

TEST(JsonSyntaxTest, NestingDepthIsLimited) {
    // Builds n opening brackets followed by n closing ones, so nested(3) is [[[]]]. The bracket
    // that goes too deep is then byte n of the text.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The default limit is inclusive: 128 levels parse, and the 129th opening bracket fails at
    // column 129.
    EXPECT_EQ(failure(nested(128)), "parsed");
    EXPECT_EQ(failure(nested(129)), "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(failure(nested(3), ParseOptions{.max_depth = 2}),
              "recursion limit exceeded at line 1 column 3");
    // Objects count towards the depth just as arrays do. The third opening brace is byte 11 of
    // this text, and that is where the limit of 2 is exceeded.
    EXPECT_EQ(failure("{\"a\":{\"b\":{}}}", ParseOptions{.max_depth = 2}),
              "recursion limit exceeded at line 1 column 11");
    // A deep text far beyond the limit fails without exhausting anything.
    EXPECT_EQ(Document::parse(std::string(1'000'000, '[')).error().message,
              "recursion limit exceeded");

    // Starts with one empty array and wraps it 200 times, giving 201 levels. The depth limit must
    // hold for values that were built in memory too, and with no text behind them the error has no
    // position.
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) {
        deep = nlohmann::json::array({deep});
    }
    auto read = from_json<nlohmann::json>(deep);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "recursion limit exceeded");
}

TEST(JsonSyntaxTest, UnicodeEscapesDecodeToUtf8) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The surrogate pair is joined into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600,
    // which takes four bytes in UTF-8. An escaped NUL becomes a real byte in the result, so the
    // expected string is given its length of 3.
    const Case cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        auto read = from_text<std::string>(c.text);
        // Reading the error in the streamed text is fine here: the macro evaluates it only when
        // the assertion has failed, and then there is an error to read.
        ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(JsonRecordTest, ReadsRequiredOptionalAndDefaultedMembers) {
    // The unknown key `zzz` appears twice and with different kinds of value, and `inner` has an
    // unknown `extra`. Unknown keys are skipped at both levels, and repeating one is no duplicate
    // error.
    auto read = from_text<Sample>(
        R"({"zzz":{"deep":[1,2]},"name":"a","count":7,"tags":["x","y"],"zzz":1,
            "inner":{"id":"i","extra":true},"product":"premium"})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->name, "a");
    EXPECT_EQ(read->count, 7u);
    EXPECT_EQ(read->delta, std::nullopt);
    EXPECT_EQ(read->tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(read->flag);
    EXPECT_EQ(read->inner, Inner{"i"});
    EXPECT_EQ(read->product, Product::Premium);

    auto nulls = from_text<Sample>(
        R"({"name":"","count":0,"delta":null,"tags":[],"flag":null,"inner":null,"product":null})");
    ASSERT_TRUE(nulls) << nulls.error().to_string();
    EXPECT_EQ(nulls->delta, std::nullopt);
    EXPECT_TRUE(nulls->flag);
    EXPECT_EQ(nulls->inner, std::nullopt);
    EXPECT_EQ(nulls->product, std::nullopt);
}

struct Listing {
    std::vector<Inner> items;
    // Differs from or_default on Sample::flag, which takes null as well. Here just a missing key
    // gives the empty list; a null is read as a sequence and fails.
    static constexpr auto json_fields() {
        return record("Listing", field("items", &Listing::items).or_empty());
    }
};

TEST(JsonRecordTest, MissingEmptyListsTakeAMissingKeyButNotNull) {
    auto missing = from_text<Listing>(R"({"other":1})");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->items.empty());
    auto given = from_text<Listing>(R"({"items":[{"id":"a"}]})");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->items, std::vector<Inner>{Inner{"a"}});
    auto null = from_text<Listing>(R"({"items":null})");
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().message, "invalid type: null, expected a sequence");
}

TEST(JsonRecordTest, ReadFailuresNameTheMemberAndPosition) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Positions depend on what failed. A wrong scalar is reported at its last byte: the 5 in
    // {"name":5} is byte 9. A wrong array or object is reported just before its opening bracket,
    // so a top-level [1] gives column 0. A missing member points at the closing brace, and a
    // repeated one at the closing quote of its second key. Bad values win over missing members, as
    // {"name":5} also lacks `count` and `tags`. An integer outside the range is an "invalid
    // value", while 1e2 is a float and so an "invalid type".
    const Case cases[] = {
        {R"({"count":1,"tags":[]})", "missing field `name` at line 1 column 21"},
        {R"({"name":"a","tags":[]})", "missing field `count` at line 1 column 22"},
        {"{\n\"name\":\"a\",\n\"count\":1\n}", "missing field `tags` at line 4 column 1"},
        {R"({"name":"a","name":"b","count":1,"tags":[]})",
         "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","count":1,"tags":[],"delta":1,"delta":null})",
         "duplicate field `delta` at line 1 column 49"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":"a","count":"abc"})",
         R"(invalid type: string "abc", expected u64 at line 1 column 25)"},
        {R"({"name":"a","count":"a\"b\n"})",
         R"(invalid type: string "a\"b\n", expected u64 at line 1 column 28)"},
        {R"({"name":"a","count":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":1e2})",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
        {R"({"name":"a","count":1,"delta":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
        {R"({"name":"a","count":1,"tags":{}})",
         "invalid type: map, expected a sequence at line 1 column 29"},
        {R"({"name":"a","count":1,"tags":["x",7]})",
         "invalid type: integer `7`, expected a string at line 1 column 35"},
        {R"({"name":"a","count":1,"tags":[],"flag":"x"})",
         R"(invalid type: string "x", expected a boolean at line 1 column 42)"},
        {R"({"name":"a","count":1,"tags":[],"inner":[]})",
         "invalid type: sequence, expected struct Inner at line 1 column 40"},
        {R"({"name":"a","count":1,"tags":[],"inner":{}})",
         "missing field `id` at line 1 column 42"},
        {R"({"name":"a","count":1,"tags":[],"product":"gold"})",
         "unknown variant `gold`, expected one of `free`, `premium`, `family` at line 1 column "
         "48"},
        {R"({"name":"a","count":1,"tags":[],"product":3})",
         "invalid type: integer `3`, expected enum Product at line 1 column 43"},
        {R"([1])", "invalid type: sequence, expected struct Sample at line 1 column 0"},
        {R"("x")", R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
        // Syntax is checked before the record is read.
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_failure<Sample>(c.text), c.expected) << c.text;
    }
}

TEST(JsonRecordTest, IntegerLimitsOfEachWidth) {
    // One text with the expected outcome for each of three integer types, so a row shows at which
    // width the number stops fitting.
    struct Case {
        std::string text;
        std::string u64;
        std::string i64;
        std::string u32;
    };
    const std::string ok = "read";
    // The rows sit on both sides of the limits: 4294967295 is the last value for u32, and
    // 9223372036854775808 is one too many for i64. A number below the i64 minimum or above the u64
    // maximum no longer parses as an integer but as a float, so the complaint changes from value
    // to type.
    const Case cases[] = {
        {"0", ok, ok, ok},
        {"4294967295", ok, ok, ok},
        {"4294967296", ok, ok,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"9223372036854775807", ok, ok,
         "invalid value: integer `9223372036854775807`, expected u32 at line 1 column 19"},
        {"9223372036854775808", ok,
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19"},
        {"18446744073709551615", ok,
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 20"},
        {"-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20", ok,
         "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 20",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20",
         "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 20"},
        {"0.0001", "invalid type: floating point `0.0001`, expected u64 at line 1 column 6",
         "invalid type: floating point `0.0001`, expected i64 at line 1 column 6",
         "invalid type: floating point `0.0001`, expected u32 at line 1 column 6"},
        {"1e-7", "invalid type: floating point `1e-7`, expected u64 at line 1 column 4",
         "invalid type: floating point `1e-7`, expected i64 at line 1 column 4",
         "invalid type: floating point `1e-7`, expected u32 at line 1 column 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_failure<std::uint64_t>(c.text), c.u64) << c.text;
        EXPECT_EQ(read_failure<std::int64_t>(c.text), c.i64) << c.text;
        EXPECT_EQ(read_failure<std::uint32_t>(c.text), c.u32) << c.text;
    }
    // The table shows that the extremes are accepted; these lines show that they also arrive
    // exactly, without a detour through a double. An integer literal is accepted where a double is
    // wanted.
    EXPECT_EQ(from_text<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(from_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
    EXPECT_DOUBLE_EQ(from_text<double>("5").value(), 5.0);
}

TEST(JsonRecordTest, RepeatedMembersCountOnceWhereTheRecordSaysSo) {
    // The same repetition is an error for Sample, which does not ask for last_wins.
    auto read = from_text<Lenient>(R"({"id":"first","id":"last"})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->id, "last");
    // Allowing repeats does not make the member optional.
    EXPECT_EQ(read_failure<Lenient>("{}"), "missing field `id` at line 1 column 2");

    // A value parsed as a whole first has lost its repeats, also for strict records.
    auto value = parse_json(R"({"id":"first","id":"last"})");
    ASSERT_TRUE(value);
    auto inner = from_json<Inner>(*value);
    ASSERT_TRUE(inner) << inner.error().to_string();
    EXPECT_EQ(inner->id, "last");

    // Maps keep the last value of a repeated key.
    auto map = from_text<std::map<std::string, std::string>>(R"({"a":"1","b":"2","a":"3"})");
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    using StringMap = std::map<std::string, std::string>;
    EXPECT_EQ(read_failure<StringMap>(R"({"a":1})"),
              "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonRecordTest, MembersWithTheirOwnCodec) {
    auto read = from_text<Counted>(R"({"total":"42","limit":null})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->total, 42u);
    EXPECT_EQ(read->limit, std::nullopt);
    // The codec's own message gets the position of the value it was handed: the closing quote of
    // "4x" is byte 13.
    EXPECT_EQ(read_failure<Counted>(R"({"total":"4x"})"),
              "invalid decimal text: 4x at line 1 column 13");
    EXPECT_EQ(read_failure<Counted>(R"({"total":"1","limit":"x"})"),
              "invalid decimal text: x at line 1 column 24");
    EXPECT_EQ(to_text(Counted{7, 9}), R"({"total":"7","limit":"9"})");
    EXPECT_EQ(to_text(Counted{7, std::nullopt}), R"({"total":"7","limit":null})");
}

TEST(JsonInMemoryTest, ValuesWithoutTextCarryNoPosition) {
    struct Case {
        nlohmann::json value;
        std::string expected;
    };
    // The same kinds of value as in text, but to_string leaves out the "at line" part. The
    // category is still Data, as the value is well formed and merely does not fit the wanted type.
    const Case cases[] = {
        {5, "invalid type: integer `5`, expected a string"},
        {-5, "invalid type: integer `-5`, expected a string"},
        {nullptr, "invalid type: null, expected a string"},
        {2.5, "invalid type: floating point `2.5`, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {nlohmann::json::array(), "invalid type: sequence, expected a string"},
        {nlohmann::json::object(), "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        auto read = from_json<std::string>(c.value);
        ASSERT_FALSE(read) << c.value.dump();
        EXPECT_EQ(read.error().to_string(), c.expected);
        EXPECT_FALSE(read.error().has_position());
        EXPECT_EQ(read.error().category, Category::Data);
    }

    EXPECT_EQ(from_json<std::optional<std::string>>(nullptr).value(), std::nullopt);
    EXPECT_EQ(from_json<std::optional<std::string>>("t").value(), "t");
    // nlohmann::json stores an int as a signed number, so the unsigned reader has to look at the
    // value and not just the stored kind. The u32 case below uses 5000000000, which is above
    // 4294967295.
    EXPECT_EQ(from_json<std::uint64_t>(nlohmann::json(5)).value(), 5u);
    EXPECT_EQ(from_json<std::int64_t>(nlohmann::json(-5)).value(), -5);
    EXPECT_EQ(from_json<std::uint32_t>(nlohmann::json(5'000'000'000)).error().to_string(),
              "invalid value: integer `5000000000`, expected u32");
    EXPECT_EQ(
        from_json<std::vector<std::string>>(nlohmann::json::array({"a", 1})).error().to_string(),
        "invalid type: integer `1`, expected a string");
    EXPECT_EQ(from_json<Sample>(nlohmann::json{{"count", 1}}).error().to_string(),
              "missing field `name`");

    // ordered_json is a different type from json, so this checks that from_json takes both.
    nlohmann::ordered_json ordered_value = {{"id", "x"}};
    EXPECT_EQ(from_json<Inner>(ordered_value).value(), Inner{"x"});
}

TEST(JsonDocumentTest, HandWrittenReadersKeepPositions) {
    auto document = Document::parse("{\"rows\": [[1, \"a\"], 5],\n \"rows\": 2}");
    ASSERT_TRUE(document);
    const Value root = document->root();
    // The document keeps both members named `rows`, which a json object could not. Access by index
    // reaches each of them, while find returns the last.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.key(1), "rows");
    EXPECT_EQ(root.find("rows")->get_unsigned(), 2u);  // the last one
    EXPECT_EQ(root.duplicate_field(1).to_string(), "duplicate field `rows` at line 2 column 7");

    const Value rows = root.member(0);
    ASSERT_TRUE(rows.is_array());
    EXPECT_EQ(rows.item(0).item(1).get_string(), "a");
    // A hand-written reader can attach its own message to any value it holds: the 5 is byte 21 of
    // the first line.
    EXPECT_EQ(rows.item(1).error("not a row").to_string(), "not a row at line 1 column 21");

    // member looks the key up by name and so gets the second `rows`, the number 2, not the array.
    // A missing key points at the closing brace of the object, and optional_member turns that case
    // into an empty optional.
    EXPECT_EQ(member<std::string>(root, "rows").error().to_string(),
              "invalid type: integer `2`, expected a string at line 2 column 10");
    EXPECT_EQ(member<std::string>(root, "cols").error().to_string(),
              "missing field `cols` at line 2 column 11");
    EXPECT_EQ(optional_member<std::string>(root, "cols").value(), std::nullopt);
    // Asking an array for a member is a type error, not a missing field. The position is the byte
    // before the opening bracket.
    EXPECT_EQ(member<std::string>(rows, "x").error().to_string(),
              "invalid type: sequence, expected a map at line 1 column 9");

    EXPECT_EQ(rows.item(0).to_json(), nlohmann::json::parse(R"([1,"a"])"));
    EXPECT_EQ(from_value<std::vector<nlohmann::json>>(rows.item(0)).value().size(), 2u);
}

TEST(JsonDocumentTest, ParsedValuesKeepTheirKindsAndOrder) {
    auto ordered_value = parse_ordered_json(R"({"b":1,"a":-2,"c":1.5,"b":"x","d":[null,true]})");
    ASSERT_TRUE(ordered_value);
    // The repeated key keeps its first place in the order but takes its last value: `b` stays in
    // front and holds "x".
    EXPECT_EQ(ordered_value->dump(), R"({"b":"x","a":-2,"c":1.5,"d":[null,true]})");
    EXPECT_TRUE((*ordered_value)["a"].is_number_integer());

    auto plain = parse_json("[18446744073709551615, -1]");
    ASSERT_TRUE(plain);
    // The kind is checked before the value, because get converts between number kinds and would
    // not reveal a number stored as something else.
    EXPECT_TRUE((*plain)[0].is_number_unsigned());
    EXPECT_EQ((*plain)[0].get<std::uint64_t>(), UINT64_MAX);

    EXPECT_EQ(parse_json("[1,]").error().to_string(), "trailing comma at line 1 column 4");
}

TEST(JsonWriteTest, RecordsWriteEveryMemberInDeclaredOrder) {
    Sample sample;
    // Bytes above ASCII are written as they are, while the control character and the quotes in
    // `tags` must come out escaped.
    sample.name = "n\xC3\xA9";
    sample.count = 3;
    sample.tags = {"a\x1f", "\"q\""};
    sample.flag = false;
    EXPECT_EQ(to_text(sample),
              "{\"name\":\"n\xC3\xA9\",\"count\":3,\"delta\":null,\"tags\":[\"a\\u001f\","
              "\"\\\"q\\\"\"],\"flag\":false,\"inner\":null,\"product\":null}");

    sample.delta = -4;
    sample.inner = Inner{"i"};
    sample.product = Product::Family;
    // With the optional members filled in, the written text must read back as an equal record, so
    // reading and writing are held to the same names and formats.
    const std::string text = to_text(sample);
    EXPECT_EQ(from_text<Sample>(text).value(), sample);

    EXPECT_EQ(to_text(Report{}), R"({"note":null})");
    EXPECT_EQ(to_text(Report{"stopped", "n"}), R"({"skippedReason":"stopped","note":"n"})");

    // The keys come out sorted because std::map iterates in key order, not in the order of the
    // initializer.
    EXPECT_EQ(to_text(std::map<std::string, std::uint64_t>{{"b", 2}, {"a", 1}}),
              R"({"a":1,"b":2})");
    EXPECT_EQ(to_text(nlohmann::json::parse(R"({"z":[1,{"y":null}]})")), R"({"z":[1,{"y":null}]})");

    // Bytes that are not UTF-8 never make writing fail.
    EXPECT_EQ(to_text(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonErrorTest, CategoriesAndTexts) {
    EXPECT_EQ(category_name(Category::Syntax), "Syntax");
    EXPECT_EQ(category_name(Category::Data), "Data");
    EXPECT_EQ(category_name(Category::Eof), "Eof");
    EXPECT_EQ(category_name(Category::Io), "Io");

    auto data = from_text<Inner>("{\n}");
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().category, Category::Data);
    EXPECT_EQ(data.error().message, "missing field `id`");
    EXPECT_EQ(data.error().line, 2u);
    EXPECT_EQ(data.error().column, 1u);

    // The wording depends on how many names there are: none, one and two each have their own form,
    // and from three on, as with Product, it is "expected one of".
    EXPECT_EQ(messages::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
    EXPECT_EQ(messages::unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
    EXPECT_EQ(messages::unknown_variant("x", {"a", "b"}),
              "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(messages::unexpected_string(std::string("\0\t\x7f\xC3\xA9", 5)),
              "string \"\\0\\t\\u{7f}\xC3\xA9\"");
    // Floats must stay recognizable as floats: the sign of negative zero is kept and a whole
    // number gets ".0". Large and tiny values switch to an exponent: 1e16 does, as does 1e-7 in
    // the limits table, while 0.00012 is written out.
    EXPECT_EQ(messages::unexpected_float(-0.0), "floating point `-0.0`");
    EXPECT_EQ(messages::unexpected_float(1e16), "floating point `1e16`");
    EXPECT_EQ(messages::unexpected_float(123456.0), "floating point `123456.0`");
    EXPECT_EQ(messages::unexpected_float(0.00012), "floating point `0.00012`");
}

}  // namespace
}  // namespace brindlecove::support::json
