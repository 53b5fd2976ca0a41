#pragma once

// The messages for a provider answer that is neither what was asked for nor a known error
// body. `lead` names the request ("X token request failed", "TikTok token request failed",
// "X API request failed"); the status is written as its number and reason phrase:
//   - not JSON (one value, nothing after it): "{lead} (status {}) and the response body was not
//     valid JSON."
//   - an object with keys: "{lead} (status {}) with an unrecognized response shape; top-level
//     fields present: [{keys}]", the keys sorted by bytes, each once, joined with ", ";
//   - any other JSON: "{lead} (status {}) with an unrecognized response shape."

#include <string>
#include <string_view>

namespace brindlecove::connectors::framework {

std::string unknown_shape_message(std::string_view lead, int status, std::string_view body);

}  // namespace brindlecove::connectors::framework
