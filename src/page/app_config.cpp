/*
 * Builds the desktop application's fixed configuration in code: package data, the main window,
 * content security policies, build paths, icons and plugin settings. The version and the two
 * addresses are checked before any field is filled, so a caller gets either a complete
 * configuration or the text of the first failure. The finished context adds pointers to the
 * compiled permissions and embedded assets, and the lookups on the configuration answer questions
 * about windows and plugins by name.
 */
#include "page/app_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "runtime/cloud_config.hpp"
#include "support/url.hpp"

namespace brindlecove::page::app_config {

namespace {

// The development policy names port 1420 again for its WebSocket source, so a new port has to be
// changed in both places.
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

// Reduces an address to scheme, host and port, since a path would narrow what a policy source
// matches. An address that does not parse is named in the error.
std::expected<std::string, std::string> origin_of(std::string_view address) {
    auto url = support::url::parse(address);
    if (!url) {
        return std::unexpected(fmt::format("invalid address {}: {}", address, url.error().message));
    }
    return support::url::origin(*url).to_string();
}

// Declared early; the unnamed namespace further down is the same one within this source file, so
// the definition there matches.
std::string production_policy_for(std::string_view cloud_origin);

}  // namespace

// Labels must match exactly, and the first of any duplicates wins. The pointer leads into
// `windows`, so it holds only while the configuration lives and that vector is not changed.
const WindowConfig* Config::window(std::string_view label) const {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const WindowConfig& w) { return w.label == label; });
    return it == windows.end() ? nullptr : &*it;
}

// Returns a copy, so changing it leaves the configuration as it was. An unknown name gives a JSON
// null, not an error.
nlohmann::ordered_json Config::plugin(std::string_view name) const {
    auto it = plugins.find(std::string(name));
    return it == plugins.end() ? nlohmann::ordered_json() : *it;
}

namespace {

std::string production_policy_for(std::string_view cloud_origin) {
    std::string images = "'self' data: blob:";
    for (std::string_view domain : kImageDomains) {
        images += fmt::format(" https://*.{}", domain);
    }
    images += " https:";
    // The size is spelled out: a directive beyond eleven does not compile, while removing one
    // without lowering the number leaves an empty string and a stray separator at the end.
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

// Has no way to report an error, so a default address that does not parse yields a policy without
// the cloud origin in `connect-src`. `build_config` returns the error for the same case.
std::string production_policy() {
    auto origin = origin_of(runtime::cloud_config::kDefaultCloudApiUrl);
    return production_policy_for(origin ? *origin : std::string());
}

std::string development_policy() {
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
    // Parsed only as a check; the result is dropped and the original text goes into the build
    // settings.
    if (auto dev = support::url::parse(kDevUrl); !dev) {
        return std::unexpected(
            fmt::format("invalid development server address: {}", dev.error().message));
    }
    auto cloud_origin = origin_of(runtime::cloud_config::kDefaultCloudApiUrl);
    if (!cloud_origin) {
        return std::unexpected(cloud_origin.error());
    }

    Config config;
    config.identifier = std::string(kIdentifier);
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

    // Both policies are always stored; nothing here chooses between them.
    config.security.csp = production_policy_for(*cloud_origin);
    config.security.dev_csp = development_policy();
    config.build = BuildConfig{std::string(kDevUrl), std::string(kFrontendDist)};
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    // The library reads a braced list of pairs that start with a string as an object, so real
    // lists are written with `array`. The deep-link entry comes out as an object whose `mobile`
    // list holds one object, with a `scheme` list of one name.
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
    // The configuration is moved in and owned by the context, while permissions and assets are
    // only pointed to and must outlive it.
    return GeneratedContext{std::move(*config), &page::permissions::compiled(),
                            &page::assets::embedded()};
}

}  // namespace brindlecove::page::app_config
