#pragma once

// Semantic versions: "MAJOR.MINOR.PATCH[-PRE][+BUILD]".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlecove::support::version {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (no leading zeros, identifiers of
// [0-9A-Za-z-]); an error text otherwise.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace brindlecove::support::version
