#pragma once

// Answers a request of the page's custom scheme from the embedded asset table.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/assets/policy.hpp"
#include "page/assets/table.hpp"

namespace brindlecove::page::assets {

struct Response {
    std::vector<std::uint8_t> body;
    std::string content_type;
    // The Content-Security-Policy header; only for HTML, and only when a policy is configured.
    std::optional<std::string> content_security_policy;
};

enum class ServeErrorKind {
    AssetNotFound,  // no asset and no fallback matched
    Corrupt,        // the stored bytes did not decompress
};

struct ServeError {
    ServeErrorKind kind;
    std::string message;
};

// Serves `request_path` (the path of the request URL, still percent-encoded). One trailing
// "/" is dropped, the path decoded (ill-formed UTF-8 replaced), "" read as "index.html"; a
// missing asset falls back to path + ".html", path + "/index.html" and "index.html" in turn.
// HTML gets `policy` (when set) with the table's hashes and fresh nonces as its header.
std::expected<Response, ServeError> serve(const Table& table, std::string_view request_path,
                                          const std::optional<std::string>& policy,
                                          const policy::NonceSource& nonce = policy::random_nonce);

}  // namespace brindlecove::page::assets
