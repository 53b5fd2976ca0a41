/*
 * Builds the error text for an unrecognized provider answer, narrowing from invalid JSON to JSON
 * without fields to an object whose field names can be listed.
 */
#include "connectors/framework/response_shape.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "support/http.hpp"
#include "support/json_document.hpp"

namespace brindlecove::connectors::framework {

std::string unknown_shape_message(std::string_view lead, int status, std::string_view body) {
    const std::string status_text = support::http::status_text(status);
    auto document = support::json::Document::parse(body);
    if (!document)
        return fmt::format("{} (status {}) and the response body was not valid JSON.", lead,
                           status_text);
    const support::json::Value root = document->root();
    if (!root.is_object() || root.size() == 0)
        return fmt::format("{} (status {}) with an unrecognized response shape.", lead,
                           status_text);
    // Only field names are collected, so no values from the body enter the message. These are
    // views, so the document must live until the text is formatted.
    std::vector<std::string_view> keys;
    keys.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i)
        keys.push_back(root.key(i));
    // unique drops only adjacent repeats, hence the sort first: keys b, a, b become a, b.
    std::ranges::sort(keys);
    const auto repeats = std::ranges::unique(keys);
    keys.erase(repeats.begin(), repeats.end());
    return fmt::format(
        "{} (status {}) with an unrecognized response shape; top-level fields present: [{}]", lead,
        status_text, fmt::join(keys, ", "));
}

}  // namespace brindlecove::connectors::framework
