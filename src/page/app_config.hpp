#pragma once

// The application's built-in configuration: identity, its one window, the page's content
// security policy, the development settings, bundle metadata and the plug-in settings. It is
// constant data compiled into the program; nothing of it is read from a file or the
// environment. Start-up builds it once, on its own thread, together with the permission lists
// and the embedded asset table, and hands all three to the shell.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "page/assets/table.hpp"
#include "page/permissions.hpp"
#include "support/version.hpp"

namespace brindlecove::page::app_config {

inline constexpr std::string_view kIdentifier = "com.brindlecove.desktop";
inline constexpr std::string_view kProductName = "Brindlecove";
inline constexpr std::string_view kVersion = BRINDLECOVE_VERSION;
inline constexpr std::string_view kMainWindowLabel = "main";

// The custom scheme the embedded page is served from; its origin is the page's origin.
inline constexpr std::string_view kPageScheme = "brindlecove";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "brindlecove://localhost";

using support::version::parse_semantic_version;
using support::version::SemanticVersion;

struct PackageInfo {
    std::string product_name;
    std::string version;
    std::string name;
    std::string description;
    std::vector<std::string> authors;
    SemanticVersion package_version;
};

// The window settings that a GTK window can honour.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // resolved against the page's origin
    std::string title;
    double width = 0;
    double height = 0;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool javascript_enabled = true;
    bool incognito = false;
};

struct SecurityConfig {
    std::string csp;      // release builds
    std::string dev_csp;  // development builds
    bool freeze_prototype = false;
    bool csp_modification_allowed = true;  // the shell adds hashes and nonces per response
};

struct BuildConfig {
    std::string dev_url;  // parsed and normalised by the URL parser
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct Config {
    std::string identifier;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    nlohmann::ordered_json plugins;  // keyed by plug-in name

    // The window with `label`, or null.
    const WindowConfig* window(std::string_view label) const;
    // The settings of one plug-in; null JSON when it has none.
    nlohmann::ordered_json plugin(std::string_view name) const;
};

// The production policy: eleven directives joined by "; ".
std::string production_policy();
// The development policy.
std::string development_policy();

// Builds the record. Fails only if one of its constants (the development server address,
// the version) does not parse.
std::expected<Config, std::string> build_config();

// Everything the shell receives at start-up.
struct GeneratedContext {
    Config config;
    const page::permissions::Lists* permissions = nullptr;
    const page::assets::Table* assets = nullptr;
};

// The record with the compiled permission lists and the embedded asset table.
std::expected<GeneratedContext, std::string> build_context();

}  // namespace brindlecove::page::app_config
