// A Graph answer as it arrives (status, Retry-After value, body bytes) read by the Graph body
// reader, then classified as a failed one: the reader answers well-formed UTF-8 that keeps a
// well-formed body unchanged and a Retry-After value only of visible ASCII and tabs; the
// classification never fails, answers one of its three kinds, and a peer's message reaches
// the text cut to the peer-text limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "check.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "support/text.hpp"

namespace meta_graph = brindlecove::connectors::framework::meta_graph;
namespace text = brindlecove::support::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    // Two bytes of status (300 to 599), one byte of Retry-After length, then the value and the
    // body.
    const auto status = static_cast<std::uint16_t>(300 + (data[0] << 8 | data[1]) % 300);
    const std::size_t retry_length = data[2] % 16;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    std::optional<std::string> retry_after;
    if (retry_length > 0 && rest.size() >= retry_length - 1) {
        retry_after.emplace(rest.substr(0, retry_length - 1));
        rest.remove_prefix(retry_length - 1);
    }
    brindlecove::support::http::Response response;
    response.status = status;
    response.retry_after = retry_after;
    response.body = std::string(rest);
    auto answer = meta_graph::read_body(std::move(response), "the Graph API");
    FUZZ_CHECK(answer.has_value());
    FUZZ_CHECK(answer->status == status);
    FUZZ_CHECK(text::is_valid_utf8(answer->body));
    FUZZ_CHECK(!text::is_valid_utf8(rest) || answer->body == rest);
    if (answer->retry_after) {
        FUZZ_CHECK(retry_after && *answer->retry_after == *retry_after);
        for (const char c : *answer->retry_after)
            FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7E));
    }

    // As read, and as arrived.
    const std::pair<const std::optional<std::string>*, std::string_view> inputs[] = {
        {&answer->retry_after, answer->body}, {&retry_after, rest}};
    for (const auto& [retry, body] : inputs) {
        const auto failure = meta_graph::parse_graph_error(status, *retry, body, "rejected");
        FUZZ_CHECK(failure.kind == meta_graph::FailureKind::Network ||
                   failure.kind == meta_graph::FailureKind::AuthorizationRequired ||
                   failure.kind == meta_graph::FailureKind::RateLimited);
        FUZZ_CHECK((failure.kind == meta_graph::FailureKind::RateLimited) == (status == 429));
        // The longest fixed text and status, plus the cut message and its ellipsis.
        FUZZ_CHECK(failure.message.size() <= 128 + 1024 + 3);
    }
    return 0;
}
