// The page channel: reading a message of the page, binding its arguments to a handler's
// parameters (strings, optional integers, lists, flags, records) and writing the answer. The
// answer is always valid JSON, and a bound argument is exactly what the page sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "commands/command_row.hpp"
#include "page/channel.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace commands = brindlecove::commands;
namespace channel = brindlecove::page::channel;
namespace json = brindlecove::support::json;

namespace {

struct Range {
    std::int64_t from = 0;
    std::optional<std::uint32_t> count;

    static constexpr auto json_fields() {
        using json::field;
        return json::record<Range>("Range", field("from", &Range::from),
                                   field("count", &Range::count));
    }
};

// Carries the raw "text" argument from the entry point to echo, which receives only bound values.
// It has to be set before each call of the row; null means the message had no "text".
nlohmann::json sent_text;

std::expected<std::string, std::string> echo(std::string text, std::optional<std::int32_t> limit,
                                             std::vector<std::string> tags, bool flag,
                                             std::optional<Range> range) {
    // Fails if binding changed the text, and also if echo is reached although "text" was missing
    // or not a string.
    FUZZ_CHECK(sent_text.is_string() && sent_text.get<std::string>() == text);
    // A limit of -1, say, makes the handler itself fail, so the answer writer is also given a
    // handler's error.
    if (limit && *limit < 0)
        return std::unexpected("negative limit");
    // Text "a", two tags, a true flag and a range from 5 give "a215"; without the range, "a21".
    return text + std::to_string(tags.size()) + (flag ? "1" : "0") +
           (range ? std::to_string(range->from) : "");
}

const commands::CommandRow& row() {
    using namespace commands::rows;
    // Built once and kept for later inputs. The arguments stand in the order of echo's parameters,
    // with the same types.
    static const commands::CommandRow made = sync_command(
        "device_platform_command", &echo, arg<std::string>("text"),
        arg<std::optional<std::int32_t>>("limit"), arg<std::vector<std::string>>("tags"),
        arg<bool>("flag"), arg<std::optional<Range>>("range"));
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = channel::parse_message(text);
    if (!message) {
        FUZZ_CHECK(!channel::encode_answer(commands::Answer::failure(message.error())).empty());
        return 0;
    }
    static const commands::StateManager state;
    static const brindlecove::platform::AppHandle app;
    static const auto http = brindlecove::support::http::ClientFactory::production();
    const commands::CallScope scope{state, app, http};

    // Assigned for every input, so text left from an earlier one cannot satisfy echo's check.
    // Testing for the key first keeps the lookup from touching a missing member.
    sent_text = message->args.is_object() && message->args.contains("text") ? message->args["text"]
                                                                            : nlohmann::json();
    // The row is called whatever command the message names.
    const commands::Answer answer = row().call(message->command, message->args, scope);
    FUZZ_CHECK(json::parse_json(channel::encode_answer(answer)).has_value());
    return 0;
}
