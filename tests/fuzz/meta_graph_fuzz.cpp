// The Graph error body Meta's servers send with a failed status, with the status and the
// Retry-After value: the classification never fails, answers one of its three kinds, and a
// peer's message reaches the text cut to the peer-text limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/framework/meta_graph/graph.hpp"

namespace meta_graph = brindlecove::connectors::framework::meta_graph;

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
    const auto failure = meta_graph::parse_graph_error(status, retry_after, rest, "rejected");
    FUZZ_CHECK(failure.kind == meta_graph::FailureKind::Network ||
               failure.kind == meta_graph::FailureKind::AuthorizationRequired ||
               failure.kind == meta_graph::FailureKind::RateLimited);
    FUZZ_CHECK((failure.kind == meta_graph::FailureKind::RateLimited) == (status == 429));
    // The longest fixed text and status, plus the cut message and its ellipsis.
    FUZZ_CHECK(failure.message.size() <= 128 + 1024 + 3);
    return 0;
}
