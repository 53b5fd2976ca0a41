#pragma once

// The self-update service behind the page's update operations. It reads a static release feed
// over https and verifies a downloaded release against the configured update-signing key
// before anything else may happen with it. This program is installed by the system's package
// manager, so it never replaces itself: installing answers an error that says how to update.
//
// The feed (JSON):
//   {"version": "1.0.7", "notes": "…", "pub_date": "2026-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64>"}}}
// The signature is an Ed25519 signature of the downloaded file; the configured key is the
// base64 form of the 32-byte Ed25519 public key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.hpp"

namespace brindlecove::runtime::updater {

struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// The updater entry of the plug-in settings; an error text when it is malformed.
std::expected<Settings, std::string> settings_from(const nlohmann::ordered_json& entry);

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// What the page receives for an available release.
nlohmann::ordered_json to_json(const Release& release, std::string_view current_version);

// This machine's key in the feed's platform list ("linux-x86_64").
std::string_view platform_key();

// Whether `candidate` is a higher semantic version than `current`; false when either does not
// parse.
bool is_newer(std::string_view candidate, std::string_view current);

// Checks `signature` (base64) of `data` against `pubkey` (base64 of the raw Ed25519 key).
std::expected<void, std::string> verify(std::string_view pubkey, std::string_view signature,
                                        std::string_view data);

class Updater {
  public:
    Updater(Settings settings, std::string current_version, support::http::Client client);

    // The feed's release when it is newer than this program, none otherwise.
    std::expected<std::optional<Release>, std::string> check() const;

    // Downloads `release` and verifies its signature; answers the verified bytes.
    std::expected<std::string, std::string> download(const Release& release) const;

    // Always an error: a package-managed installation is updated by its package manager.
    std::expected<void, std::string> install(const Release& release) const;

  private:
    Settings settings_;
    std::string current_version_;
    support::http::Client client_;
};

}  // namespace brindlecove::runtime::updater
