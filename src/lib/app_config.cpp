/*
 * Assembles the application's configuration from constants: package details, the main window,
 * content security policies, build paths, icons and plugin settings. build_context calls
 * build_config and adds the compiled permissions and embedded assets. build_config first parses
 * the version and both addresses, and the first failure is passed up as text, so no partly filled
 * Config is returned. The cloud address enters the production policy as an origin only.
 */
#include "lib/app_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "cloud_config.hpp"
#include "support/url.hpp"

namespace brindlecove::lib::app_config {

namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kUpdateFeed = "https://brindlecove.com/updates/latest.json";
// The release process puts the public half of the update-signing key here; nothing verifies
// against this text.
constexpr std::string_view kUpdatePublicKey =
    "REPLACE-WITH-THE-RELEASE-UPDATE-SIGNING-PUBLIC-KEY-PLACEHOLDER";

// The content-delivery domains the page shows provider images from.
constexpr std::array<std::string_view, 3> kImageDomains{"fbcdn.net", "cdninstagram.com",
                                                        "ytimg.com"};

bool is_identifier_char(char c) {
    // The cast is required: isalnum is undefined for a negative char, which a non-ASCII byte can
    // be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view text) {
    // Nineteen digits are the most that cannot overflow: 9999999999999999999 is below the 64-bit
    // limit of 18446744073709551615. A lone "0" passes, while "01" is refused for its leading
    // zero.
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
        // For the last part dot is npos, and substr cuts the oversized length at the end of the
        // text. "rc.1" yields "rc" and "1"; "rc." yields an empty last part and is refused.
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

std::expected<std::string, std::string> origin_of(std::string_view address) {
    auto url = support::url::parse(address);
    if (!url) {
        return std::unexpected(fmt::format("invalid address {}: {}", address, url.error().message));
    }
    return support::url::origin(*url).to_string();
}

// Defined in the second unnamed namespace below; both blocks are the same namespace within this
// translation unit.
std::string production_policy_for(std::string_view cloud_origin);

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // Build metadata is cut off before the dash is looked for, because it may contain dashes
    // itself. With "1.2.3+a-b", looking for the dash first would take "b" as the pre-release.
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (!valid_identifiers(version.build)) {
            return std::unexpected(fmt::format("invalid semantic version \"{}\"", text));
        }
    }
    // The first dash ends the number part and later ones belong to the identifier, so "1.2.3-rc-1"
    // has the pre-release "rc-1".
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

const WindowConfig* Config::window(std::string_view label) const {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const WindowConfig& w) { return w.label == label; });
    // The pointer refers into the windows vector, so it holds only while that vector is unchanged.
    // An unknown label gives null.
    return it == windows.end() ? nullptr : &*it;
}

nlohmann::ordered_json Config::plugin(std::string_view name) const {
    auto it = plugins.find(std::string(name));
    // Returns a copy, with JSON null for an unknown plugin, so changing the result leaves the
    // configuration alone.
    return it == plugins.end() ? nlohmann::ordered_json() : *it;
}

namespace {

std::string production_policy_for(std::string_view cloud_origin) {
    // Each appended source brings its own leading space, since spaces separate the sources within
    // a directive.
    std::string images = "'self' data: blob:";
    for (std::string_view domain : kImageDomains) {
        images += fmt::format(" https://*.{}", domain);
    }
    images += " https:";
    // The array size must match the number of directives: an extra one fails to compile, and a
    // missing one leaves an empty string that the join would still add.
    const std::array<std::string, 11> directives{
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src " + images,
        "media-src 'self' blob: https:",
        "font-src 'self' data:",
        fmt::format("connect-src 'self' ipc: http://ipc.localhost {}", cloud_origin),
        "object-src 'none'",
        "base-uri 'self'",
        "frame-src 'none'",
        "form-action 'self'",
    };
    return fmt::format("{}", fmt::join(directives, "; "));
}

}  // namespace

std::string production_policy() {
    auto origin = origin_of(cloud_config::kDefaultCloudApiUrl);
    // An unparsable cloud address gives an empty origin here, leaving connect-src with its local
    // sources. build_config treats the same failure as an error.
    return production_policy_for(origin ? *origin : std::string());
}

std::string development_policy() {
    // Compared with the production policy, this allows inline scripts and the local development
    // server. The cloud origin is not named, because https: in connect-src already admits any
    // https address.
    return "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
           "'unsafe-inline'; img-src 'self' data: blob: https: http://localhost:*; media-src "
           "'self' blob: https: http://localhost:*; font-src 'self' data:; connect-src 'self' "
           "ipc: http://ipc.localhost ws://localhost:1420 http://localhost:* https:; object-src "
           "'none'; base-uri 'self'; frame-src 'none'; form-action 'self'";
}

std::expected<Config, std::string> build_config() {
    auto version = parse_semantic_version(kVersion);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (auto dev = support::url::parse(kDevUrl); !dev) {
        return std::unexpected(
            fmt::format("invalid development server address: {}", dev.error().message));
    }
    auto cloud_origin = origin_of(cloud_config::kDefaultCloudApiUrl);
    if (!cloud_origin) {
        return std::unexpected(cloud_origin.error());
    }

    Config config;
    config.identifier = std::string(kIdentifier);
    // The version is stored as text and in parsed form, both from kVersion, so the two agree.
    config.package =
        PackageInfo{std::string(kProductName),         std::string(kVersion), "brindlecove-desktop",
                    "Brindlecove desktop application", {"Brindlecove"},       *version};

    WindowConfig main;
    main.label = std::string(kMainWindowLabel);
    main.url = "index.html";
    main.title = "Brindlecove";
    main.width = 1080.0;
    main.height = 760.0;
    config.windows.push_back(std::move(main));

    config.security.csp = production_policy_for(*cloud_origin);
    config.security.dev_csp = development_policy();
    config.build = BuildConfig{std::string(kDevUrl), std::string(kFrontendDist)};
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    // The JSON library reads a brace list as an object when every element is a pair starting with
    // a string. The explicit array calls keep lists as lists, so "mobile" becomes
    // [{"scheme":["brindlecove"]}].
    config.plugins = nlohmann::ordered_json{
        {"updater",
         {{"active", true},
          {"endpoints", nlohmann::ordered_json::array({kUpdateFeed})},
          {"pubkey", kUpdatePublicKey}}},
        {"deep-link",
         {{"mobile", nlohmann::ordered_json::array(
                         {{{"scheme", nlohmann::ordered_json::array({"brindlecove"})}}})}}},
    };
    return config;
}

std::expected<GeneratedContext, std::string> build_context() {
    auto config = build_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    // The configuration is moved in, but permissions and assets are passed by address, so both
    // objects must outlive the context.
    return GeneratedContext{std::move(*config), &permissions::compiled(), &assets::embedded()};
}

}  // namespace brindlecove::lib::app_config
