// The typed record reader over the strict document: every member kind a record can have
// (required, optional, defaulted, nested records, lists, maps, enumerations, integers of both
// signs, floats). A record that is read, written and read back is equal to itself.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "check.hpp"
#include "support/json.hpp"

namespace json = brindlecove::support::json;

namespace sample {

// The three enumerators and their JSON words are paired one to one in json_enum below, and a new
// enumerator needs its own word there for the round trip to cover it.
enum class Kind : std::uint8_t { Video, Short, Live };

// The parameter carries no value. Its template argument makes namespace sample an associated one,
// so an unqualified call with std::type_identity<Kind> finds this overload.
constexpr auto json_enum(std::type_identity<Kind>) {
    return json::enumeration<Kind>(
        "Kind", {{Kind::Video, "video"}, {Kind::Short, "short"}, {Kind::Live, "live"}});
}

struct Item {
    std::string id;
    std::optional<Kind> kind;
    std::vector<std::string> tags;

    // The round trip check rests on this memberwise comparison, so a member added to the record
    // but not to json_fields can go unnoticed while it keeps its default.
    bool operator==(const Item&) const = default;

    static constexpr auto json_fields() {
        using json::field;
        return json::record<Item>("Item", field("id", &Item::id), field("kind", &Item::kind),
                                  field("tags", &Item::tags).or_default());
    }
};

struct Page {
    std::string title;
    // The integers differ in width and sign on purpose of range: -1 fits total but not count, and
    // 40000 fits count but not small, which ends at 32767.
    std::int64_t total = 0;
    std::uint32_t count = 0;
    std::optional<std::int16_t> small;
    bool more = false;
    // Equality on a double is exact, so the written digits must give back the very same value; a
    // NaN would never equal itself.
    std::optional<double> ratio;
    std::vector<Item> items;
    std::map<std::string, std::int32_t> counters;
    std::optional<std::string> next;

    bool operator==(const Page&) const = default;

    static constexpr auto json_fields() {
        using json::field;
        return json::record<Page>("Page", field("title", &Page::title),
                                  field("total", &Page::total), field("count", &Page::count),
                                  field("small", &Page::small), field("more", &Page::more),
                                  field("ratio", &Page::ratio), field("items", &Page::items),
                                  field("counters", &Page::counters).or_default(),
                                  field("next", &Page::next).omit_if_absent());
    }
};

}  // namespace sample

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto page = json::from_text<sample::Page>(text);
    if (!page) {
        FUZZ_CHECK(!page.error().message.empty());
        return 0;
    }
    const std::string written = json::to_text(*page);
    auto again = json::from_text<sample::Page>(written);
    // The values are compared, not the texts, since spacing and member order may change in
    // writing. Testing again first makes a failed second read fail the check before it is
    // dereferenced.
    FUZZ_CHECK(again && *again == *page);
    return 0;
}
