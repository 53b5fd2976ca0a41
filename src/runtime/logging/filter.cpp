/*
 * Turns directive text into a list and answers from it whether an event passes. Parsing is all or
 * nothing: one malformed item, or a text without items, yields none, so a Filter from parse holds
 * at least one directive. Levels compare as numbers that grow with detail, with 0 for off below
 * them all.
 */
#include "runtime/logging/filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/text.hpp"

namespace brindlecove::runtime::logging {

namespace {

std::optional<int> parse_level(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> kLevels = {{
        {"off", 0},
        {"error", static_cast<int>(Level::Error)},
        {"warn", static_cast<int>(Level::Warn)},
        {"info", static_cast<int>(Level::Info)},
        {"debug", static_cast<int>(Level::Debug)},
        {"trace", static_cast<int>(Level::Trace)},
    }};
    for (auto [name, value] : kLevels) {
        if (support::text::equals_ignore_ascii_case(word, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool is_valid_target(std::string_view target) {
    if (target.empty()) {
        return false;
    }
    // The cast keeps UTF-8 bytes above 0x7F valid where char is signed; as negative numbers they
    // would be refused.
    return std::all_of(target.begin(), target.end(), [](char c) {
        return c != '[' && c != ']' && c != '{' && c != '}' && c != '"' && c != '=' &&
               static_cast<unsigned char>(c) > 0x20;
    });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter filter;
    std::size_t start = 0;
    // With "info," start goes 0, 5, 6: the pass at 5, the text's size, sees an empty item, and 6
    // ends the loop.
    while (start <= directives.size()) {
        std::size_t comma = directives.find(',', start);
        std::size_t end = comma == std::string_view::npos ? directives.size() : comma;
        std::string_view item = support::text::trim(directives.substr(start, end - start));
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // Levels are tried first, so a bare "debug" never becomes a target.
            if (auto level = parse_level(item)) {
                filter.directives_.push_back({std::string(), *level});
            } else if (is_valid_target(item)) {
                filter.directives_.push_back({std::string(item), static_cast<int>(Level::Trace)});
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        // Blanks around '=' are not trimmed, so "x =debug" fails here on its target "x ".
        if (!level || !is_valid_target(target)) {
            return std::nullopt;
        }
        filter.directives_.push_back({std::string(target), *level});
    }
    if (filter.directives_.empty()) {
        return std::nullopt;
    }
    return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
    const Directive* best = nullptr;
    for (const Directive& d : directives_) {
        // With >= the later of two equally long matches wins: under "x=info,x=debug" a debug event
        // from x passes (4 <= 4).
        if (target.starts_with(d.target) &&
            (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    return best != nullptr && static_cast<int>(level) <= best->level;
}

std::optional<Level> Filter::max_level() const noexcept {
    int most = 0;
    // A ceiling over all targets: "off,x=debug" gives Debug.
    for (const Directive& d : directives_) {
        most = std::max(most, d.level);
    }
    if (most == 0) {
        return std::nullopt;
    }
    return static_cast<Level>(most);
}

}  // namespace brindlecove::runtime::logging
