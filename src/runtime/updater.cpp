/*
 * Finds, fetches and checks a newer release. check() tries the configured feeds in order and
 * compares the version it reads with the running one through is_newer(). The Release it answers
 * goes to download(), which hands out the bytes only after verify() has matched them against the
 * configured key. check() leaves nothing in the Updater for download(), so the caller carries the
 * Release between them. Failures travel as finished text in std::expected.
 */
#include "runtime/updater.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "support/base64.hpp"
#include "support/json_document.hpp"
#include "support/text.hpp"
#include "support/version.hpp"

namespace brindlecove::runtime::updater {

namespace {

// The texts this service answers.
namespace messages {

std::string bad_settings(std::string_view what) {
    return fmt::format("invalid updater settings: {}", what);
}
std::string not_https(std::string_view what) {
    return fmt::format("the {} is not an https address", what);
}
std::string unreachable(std::string_view why) {
    return fmt::format("the update feed could not be read: {}", why);
}
std::string bad_feed(std::string_view why) {
    return fmt::format("invalid update feed: {}", why);
}
std::string no_platform(std::string_view platform) {
    return fmt::format("the update feed has no release for {}", platform);
}
std::string download_failed(std::string_view why) {
    return fmt::format("the update could not be downloaded: {}", why);
}
std::string unverified(std::string_view why) {
    return fmt::format("the update's signature could not be verified: {}", why);
}
std::string cannot_install(std::string_view version) {
    return fmt::format(
        "this installation cannot replace itself; install Brindlecove {} with the system's "
        "package manager",
        version);
}

}  // namespace messages

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A release archive is held in memory while its signature is checked; nothing this program
// ships comes near this size.
constexpr std::size_t kMaxDownloadBytes = std::size_t{256} << 20;

bool is_https(std::string_view url) {
    return url.starts_with("https://") && url.size() > 8;
}

std::expected<std::string, std::string> string_member(const nlohmann::json& object,
                                                      std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::unexpected(messages::bad_feed(fmt::format("`{}` must be a string", key)));
    }
    return it->get<std::string>();
}

// A member of the wrong type counts as absent, so a feed with a number for its notes still yields
// its release.
std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                 : std::nullopt;
}

// Pre-release precedence: dot-separated identifiers, numeric ones compared as numbers and
// below alphanumeric ones; a longer list wins when all shared identifiers are equal.
int compare_pre_release(std::string_view a, std::string_view b) {
    // With no further dot, `dot` is npos and the computed length reaches past the end, so substr
    // takes the whole tail. "rc.1" gives "rc" and "1"; an empty text gives one empty part. The
    // parts are views into the argument.
    auto split = [](std::string_view text) {
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            std::size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot - start));
            if (dot == std::string_view::npos) {
                return parts;
            }
            start = dot + 1;
        }
    };
    auto numeric = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<std::string_view> left = split(a);
    std::vector<std::string_view> right = split(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool ln = numeric(left[i]);
        bool rn = numeric(right[i]);
        // Numbers are compared by digit count first, so "9" ranks below "10" without converting
        // either, and long ones cannot overflow. This relies on identifiers without leading zeros.
        if (ln && rn && left[i].size() != right[i].size()) {
            return left[i].size() < right[i].size() ? -1 : 1;
        }
        if (ln != rn) {
            return ln ? -1 : 1;
        }
        // Reached with two numbers of equal length or two alphanumeric identifiers. Character
        // order is right for both: "10" is below "12", and "alpha" below "beta".
        if (int c = left[i].compare(right[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

}  // namespace

// Stops at the first fault and checks only the shape. Whether an address is https is left to
// check(), and whether the key decodes is left to verify(), so such mistakes surface at use.
std::expected<Settings, std::string> settings_from(const nlohmann::ordered_json& entry) {
    if (!entry.is_object()) {
        return std::unexpected(messages::bad_settings("not an object"));
    }
    Settings settings;
    auto endpoints = entry.find("endpoints");
    if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty()) {
        return std::unexpected(messages::bad_settings("no endpoints"));
    }
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) {
            return std::unexpected(messages::bad_settings("an endpoint is not a string"));
        }
        settings.endpoints.push_back(endpoint.get<std::string>());
    }
    auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end() || !pubkey->is_string()) {
        return std::unexpected(messages::bad_settings("no pubkey"));
    }
    settings.pubkey = pubkey->get<std::string>();
    return settings;
}

nlohmann::ordered_json to_json(const Release& release, std::string_view current_version) {
    // Each inner list is a pair that starts with a string, which makes nlohmann build an object,
    // here in the order written. A missing date or body is sent as null, so both members are
    // always present.
    return nlohmann::ordered_json{
        {"version", release.version},
        {"currentVersion", current_version},
        {"date",
         release.pub_date ? nlohmann::ordered_json(*release.pub_date) : nlohmann::ordered_json()},
        {"body",
         release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json()}};
}

// Chosen when the program is compiled, so it names the build's architecture. With "linux-unknown",
// check() finds a release only if the feed lists that very key.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

bool is_newer(std::string_view candidate, std::string_view current) {
    auto a = support::version::parse_semantic_version(candidate);
    auto b = support::version::parse_semantic_version(current);
    if (!a || !b) {
        return false;
    }
    auto triple = [](const support::version::SemanticVersion& v) {
        return std::tuple(v.major, v.minor, v.patch);
    };
    if (triple(*a) != triple(*b)) {
        return triple(*a) > triple(*b);
    }
    // With equal numbers, a release ranks above its own pre-releases: 1.2.0 is newer than
    // 1.2.0-beta but not the reverse, and two plain 1.2.0 versions give false.
    if (a->pre_release.empty() || b->pre_release.empty()) {
        return a->pre_release.empty() && !b->pre_release.empty();
    }
    return compare_pre_release(a->pre_release, b->pre_release) > 0;
}

std::expected<void, std::string> verify(std::string_view pubkey, std::string_view signature,
                                        std::string_view data) {
    auto key_bytes = support::base64::decode(pubkey);
    if (!key_bytes || key_bytes->size() != 32) {
        return std::unexpected(
            messages::unverified("the configured update key is not an Ed25519 public key"));
    }
    auto signature_bytes = support::base64::decode(signature);
    if (!signature_bytes || signature_bytes->size() != 64) {
        return std::unexpected(messages::unverified("the signature is not an Ed25519 signature"));
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument must stay null; naming one makes the
    // setup fail. The order of the tests keeps a null key or context from reaching the call.
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::unexpected(messages::unverified("the verifier could not be set up"));
    }
    // OpenSSL offers Ed25519 only as a one-shot call, so the data must be in one piece. Only 1
    // means a match; failures may be 0 or negative, so a plain truth test would accept some of
    // them.
    if (EVP_DigestVerify(ctx.get(), signature_bytes->data(), signature_bytes->size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        return std::unexpected(messages::unverified("the signature does not match"));
    }
    return {};
}

Updater::Updater(Settings settings, std::string current_version, support::http::Client client)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      client_(std::move(client)) {}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    // Each endpoint that fails overwrites this, so the caller sees the last failure: with an http
    // address first and a status 500 from the second, the text is about the 500. The starting
    // value serves an empty list.
    std::string last_error = messages::unreachable("no endpoint");
    for (const std::string& endpoint : settings_.endpoints) {
        if (!is_https(endpoint)) {
            last_error = messages::not_https("update feed");
            continue;
        }
        auto response = client_.send(
            support::http::Request{.url = endpoint, .headers = {{"Accept", "application/json"}}});
        if (!response) {
            last_error = messages::unreachable(response.error().message);
            continue;
        }
        if (response->status == 204) {
            return std::optional<Release>();
        }
        if (response->status != 200) {
            last_error = messages::unreachable(support::http::status_text(response->status));
            continue;
        }
        // From here on the endpoint has given its answer, so a fault in the feed returns at once
        // and later endpoints are not asked.
        auto feed = support::json::parse_json(response->body);
        if (!feed || !feed->is_object()) {
            return std::unexpected(
                messages::bad_feed(feed ? "not an object" : feed.error().to_string()));
        }
        auto version = string_member(*feed, "version");
        if (!version) {
            return std::unexpected(version.error());
        }
        // A view into `version`, which must outlive it. "v1.0.7" becomes "1.0.7", the form that is
        // compared and that the Release carries.
        std::string_view number = *version;
        if (number.starts_with('v')) {
            number.remove_prefix(1);
        }
        if (!support::version::parse_semantic_version(number)) {
            return std::unexpected(messages::bad_feed(
                fmt::format("`{}` is not a version", support::text::cut_peer_text(*version))));
        }
        // Tested before the platform list, so an up-to-date program gets "none" even from a feed
        // without an entry for its platform.
        if (!is_newer(number, current_version_)) {
            return std::optional<Release>();
        }
        auto platforms = feed->find("platforms");
        if (platforms == feed->end() || !platforms->is_object()) {
            return std::unexpected(messages::no_platform(platform_key()));
        }
        auto found = platforms->find(std::string(platform_key()));
        if (found == platforms->end() || !found->is_object()) {
            return std::unexpected(messages::no_platform(platform_key()));
        }
        const auto& entry = *found;
        auto url = string_member(entry, "url");
        auto signature = string_member(entry, "signature");
        if (!url) {
            return std::unexpected(url.error());
        }
        if (!signature) {
            return std::unexpected(signature.error());
        }
        return Release{std::string(number), optional_string(*feed, "notes"),
                       optional_string(*feed, "pub_date"), *url, *signature};
    }
    return std::unexpected(last_error);
}

std::expected<std::string, std::string> Updater::download(const Release& release) const {
    if (!is_https(release.url)) {
        return std::unexpected(messages::not_https("update download"));
    }
    // The limit is 256 << 20, that is 268,435,456 bytes.
    auto response = client_.send(
        support::http::Request{.url = release.url, .max_body_bytes = kMaxDownloadBytes});
    if (!response) {
        return std::unexpected(messages::download_failed(response.error().message));
    }
    if (response->status != 200) {
        return std::unexpected(
            messages::download_failed(support::http::status_text(response->status)));
    }
    if (auto verified = verify(settings_.pubkey, release.signature, response->body); !verified) {
        return std::unexpected(verified.error());
    }
    // The body is a member of the response, so returning it without the move would copy the whole
    // archive.
    return std::move(response->body);
}

// Uses only the version, for the text; nothing is downloaded or written.
std::expected<void, std::string> Updater::install(const Release& release) const {
    return std::unexpected(messages::cannot_install(release.version));
}

}  // namespace brindlecove::runtime::updater
