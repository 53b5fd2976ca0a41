/*
 * Takes a semantic version apart from the end: parse_semantic_version cuts off the build text at
 * the first '+', then the pre-release text at the first '-', and reads the rest as three numbers.
 * valid_identifiers checks the two texts and parse_number the numbers. The first failure ends the
 * parse, and the error quotes the whole input.
 */
#include "support/version.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace brindlecove::support::version {

namespace {

bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view text) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
    // below cannot overflow. "0" passes while "01" is refused.
    if (part.empty() || part.size() > 19 ||
        !std::all_of(part.begin(), part.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
        (part.size() > 1 && part.front() == '0')) {
        return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
    }
    std::uint64_t value = 0;
    for (char c : part) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool valid_identifiers(std::string_view dotted) {
    if (dotted.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = dotted.find('.', start);
        // For the last identifier `dot` is npos, and substr clamps the huge length to the end of
        // the text. A trailing dot leaves an empty part, which is refused.
        std::string_view part = dotted.substr(start, dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // The '+' is handled first because build text may hold a '-': "1.0.0+a-b" has no pre-release.
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (!valid_identifiers(version.build)) {
            return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
        }
    }
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (!valid_identifiers(version.pre_release)) {
            return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
        }
    }
    std::array<std::uint64_t*, 3> fields{&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
        }
        auto number = parse_number(rest.substr(0, dot), text);
        if (!number) {
            return std::unexpected(number.error());
        }
        *fields[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

}  // namespace brindlecove::support::version
