#pragma once

// The pure half of the local OAuth callback server: reading a request head from the bytes a
// connection has sent so far, and judging a request target against the expected state. Both
// take outside input from any local process and never fail on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/loopback_types.hpp"

namespace brindlecove::connectors::framework::loopback {

// The most a request head (request line and headers, with the blank line) may take.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

enum class HeadStatus {
    Incomplete,  // no blank line yet: read on
    Complete,    // `target` holds the request target as received
    TooLarge,    // no blank line within kMaxHeadBytes
    Malformed,   // the request line is not "METHOD SP target SP version"
};

struct RequestHead {
    HeadStatus status = HeadStatus::Incomplete;
    std::string target;
};

// Reads the head at the start of `received` (the bytes of one connection so far). A body, if
// any, is never looked at.
RequestHead scan_request_head(std::string_view received);

enum class Page { Completed, NotCompleted, NotFound };

// What one request gets, and whether it ends the wait.
struct Verdict {
    Page page = Page::NotFound;
    std::optional<Outcome> outcome;  // absent: the wait goes on
};

// Judges the request target `target` of a request to the server on `port`: another path gets
// an empty 404 and an unreadable target the not-completed page, both without ending the wait.
// On /callback the state is checked first (in constant time), then `error`, then `code`; a
// repeated key's last value counts.
Verdict judge_callback(std::string_view target, std::uint16_t port, std::string_view expected_state,
                       const Words& words);

// The `error` value as echoed in a message: RFC 6749's error characters only (visible ASCII
// without '"' and '\'), at most 64 of them.
std::string echoed_error(std::string_view error);

}  // namespace brindlecove::connectors::framework::loopback
