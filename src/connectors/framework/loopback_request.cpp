#include "connectors/framework/loopback_request.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "support/url.hpp"

namespace brindlecove::connectors::framework::loopback {

namespace {

constexpr std::size_t kMaxEchoedError = 64;

bool is_token_char(char c) {
    // RFC 9110 tchar.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool same_secret(std::string_view a, std::string_view b) {
    // The length of a state is no secret; its bytes are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Verdict ends(Page page, Outcome outcome) {
    return {.page = page, .outcome = std::move(outcome)};
}

}  // namespace

RequestHead scan_request_head(std::string_view received) {
    const auto end = received.substr(0, kMaxHeadBytes).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > kMaxHeadBytes) {
        return {.status = received.size() >= kMaxHeadBytes ? HeadStatus::TooLarge
                                                           : HeadStatus::Incomplete};
    }
    const std::string_view line = received.substr(0, received.find("\r\n"));
    // A control character (a lone CR or LF among them) has no place in a request line.
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return {.status = HeadStatus::Malformed};
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0)
        return {.status = HeadStatus::Malformed};
    const std::string_view method = line.substr(0, first);
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1)
        return {.status = HeadStatus::Malformed};
    const std::string_view version = line.substr(second + 1);
    if (!std::all_of(method.begin(), method.end(), is_token_char) || !version.starts_with("HTTP/"))
        return {.status = HeadStatus::Malformed};
    return {.status = HeadStatus::Complete,
            .target = std::string(line.substr(first + 1, second - first - 1))};
}

std::string echoed_error(std::string_view error) {
    std::string kept;
    for (char c : error) {
        if (kept.size() == kMaxEchoedError)
            break;
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\')
            kept.push_back(c);
    }
    return kept;
}

Verdict judge_callback(std::string_view target, std::uint16_t port, std::string_view expected_state,
                       const Words& words) {
    // The target is read as the path and query of an http URL on the bound port, whatever
    // the scheme the server speaks.
    auto url = support::url::parse(fmt::format("http://127.0.0.1:{}{}", port, target));
    if (!url)
        return {.page = Page::NotCompleted, .outcome = std::nullopt};
    if (url->path != "/callback")
        return {.page = Page::NotFound, .outcome = std::nullopt};

    std::map<std::string, std::string, std::less<>> query;
    for (auto& [key, value] : support::url::form_decode(url->query.value_or("")))
        query.insert_or_assign(std::move(key), std::move(value));
    const auto get = [&query](std::string_view key) -> const std::string* {
        auto it = query.find(key);
        return it == query.end() ? nullptr : &it->second;
    };

    // Every request to /callback ends the sign-in. One without the expected state ends it as
    // unexpected: a page that guesses the port can cancel the sign-in, never complete it.
    const std::string* state = get("state");
    if (state == nullptr || !same_secret(*state, expected_state))
        return ends(Page::NotCompleted,
                    std::unexpected(Error{ErrorKind::Other, std::string(kUnexpectedState)}));
    if (const std::string* error = get("error")) {
        return ends(Page::NotCompleted,
                    std::unexpected(Error{ErrorKind::Cancelled,
                                          fmt::format("{} sign-in was not completed ({}).",
                                                      words.provider, echoed_error(*error))}));
    }
    const std::string* code = get("code");
    if (code == nullptr)
        return ends(Page::NotCompleted,
                    std::unexpected(Error{ErrorKind::Other, std::string(kUnexpectedState)}));
    return ends(Page::Completed, *code);
}

}  // namespace brindlecove::connectors::framework::loopback
