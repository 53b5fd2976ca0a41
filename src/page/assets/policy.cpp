/*
 * Builds the Content-Security-Policy value for one HTML document and fills in its nonces. The
 * configured text is split into directives, script and style sources are appended to the matching
 * ones, and the parts are joined again in their order. apply gathers the sources: shared hashes,
 * the document's own hashes, then a nonce for each placeholder kind present. It changes the
 * document in place, so the text sent has to be the one it leaves behind.
 */
#include "page/assets/policy.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace brindlecove::page::assets::policy {

namespace {

std::string_view trim_spaces(std::string_view text) {
    constexpr std::string_view kSpaces = " \t\n\r\f";
    std::size_t begin = text.find_first_not_of(kSpaces);
    if (begin == std::string_view::npos) {
        return {};
    }
    std::size_t end = text.find_last_not_of(kSpaces);
    return text.substr(begin, end - begin + 1);
}

struct Directive {
    std::string name;
    std::string text;  // the whole directive, name and sources
};

// Empty parts are dropped: "default-src 'self'; ;" gives one directive. Repeated names are kept as
// separate entries.
std::vector<Directive> split(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        std::size_t semicolon = policy.find(';');
        std::string_view part = trim_spaces(policy.substr(0, semicolon));
        policy =
            semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
        if (part.empty()) {
            continue;
        }
        std::size_t space = part.find_first_of(" \t\n\r\f");
        directives.push_back(Directive{std::string(part.substr(0, space)), std::string(part)});
    }
    return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& sources) {
    // With nothing to add, no directive is created. A bare script-src would admit no script at
    // all, whereas a missing one falls back to default-src.
    if (sources.empty()) {
        return;
    }
    // Takes the first directive of that name, the one browsers honour when a name is repeated.
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back(Directive{std::string(name), std::string(name)});
        // push_back may have moved the elements, so the iterator is taken afresh.
        it = directives.end() - 1;
    }
    for (const std::string& source : sources) {
        it->text += ' ';
        it->text += source;
    }
}

// Replaces every occurrence of `placeholder`; answers whether there was one.
bool replace_all(std::string& document, std::string_view placeholder, std::string_view value) {
    bool found = false;
    // Searching resumes after the inserted value, so a value that held the placeholder would not
    // be replaced again and the loop still ends.
    for (std::size_t at = document.find(placeholder); at != std::string::npos;
         at = document.find(placeholder, at + value.size())) {
        document.replace(at, placeholder.size(), value);
        found = true;
    }
    return found;
}

}  // namespace

std::string with_sources(std::string_view configured, const std::vector<std::string>& script,
                         const std::vector<std::string>& style) {
    std::vector<Directive> directives = split(configured);
    add_sources(directives, "script-src", script);
    add_sources(directives, "style-src", style);
    std::string result;
    for (const Directive& directive : directives) {
        if (!result.empty()) {
            result += "; ";
        }
        result += directive.text;
    }
    return result;
}

// Sixteen random bytes become 32 lower-case digits, two for each byte: the value 10 is written as
// 0a.
std::string random_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // The system random source failing leaves nothing safe to answer with.
        std::abort();
    }
    std::string nonce;
    for (unsigned char b : bytes) {
        nonce += fmt::format("{:02x}", b);
    }
    return nonce;
}

std::string apply(std::string_view configured, std::string& document, Additions global,
                  Additions own, const NonceSource& nonce) {
    std::vector<std::string> script(global.script_sources.begin(), global.script_sources.end());
    script.insert(script.end(), own.script_sources.begin(), own.script_sources.end());
    std::vector<std::string> style(global.style_sources.begin(), global.style_sources.end());
    style.insert(style.end(), own.style_sources.begin(), own.style_sources.end());

    // The nonce source is called only when the placeholder occurs. All its occurrences share the
    // one value, which the policy then lists once.
    if (document.find(kScriptNoncePlaceholder) != std::string::npos) {
        std::string value = nonce();
        replace_all(document, kScriptNoncePlaceholder, value);
        script.push_back(fmt::format("'nonce-{}'", value));
    }
    if (document.find(kStyleNoncePlaceholder) != std::string::npos) {
        std::string value = nonce();
        replace_all(document, kStyleNoncePlaceholder, value);
        style.push_back(fmt::format("'nonce-{}'", value));
    }
    return with_sources(configured, script, style);
}

}  // namespace brindlecove::page::assets::policy
