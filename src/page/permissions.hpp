#pragma once

// The permission lists: which operations of the shell's services ("plugin:" + service + "|" +
// operation) the page may call. They are built once from the declared permission sets and
// the one capability of the window `main`, and only read afterwards. The application's own
// commands have no entry here: the shell takes them from the local page of `main` only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecove::page::permissions {

// Allowed and denied scope values of a service (for the opener: objects {"url": pattern}).
struct Scope {
    std::vector<nlohmann::ordered_json> allow;
    std::vector<nlohmann::ordered_json> deny;
};

struct Permission {
    std::string identifier;             // "allow-open-url"
    std::vector<std::string> commands;  // operations it allows
    std::vector<std::string> denied;    // operations it denies
    std::optional<Scope> scope;
};

struct PermissionSet {
    std::string key;  // "core:window", "dialog", …
    // The default set: permission identifiers of this service, or (for `core`) references
    // "service:default" to other services' default sets.
    std::vector<std::string> defaults;
    std::vector<Permission> permissions;
};

// Who may call a command: pages of the embedded assets (local) in a window whose label
// matches one of `windows` as a glob pattern.
struct Grant {
    bool local = true;
    std::vector<std::string> windows;
};

struct Lists {
    std::vector<PermissionSet> sets;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // command name → grants
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::string, Scope, std::less<>> global_scope;  // service name → scope

    // The grants that admit `command` from `window` (its web view `webview`, whose page is
    // local when it was loaded from the embedded assets); empty when the call is refused.
    std::vector<Grant> resolve(std::string_view command, std::string_view window,
                               std::string_view webview, bool local_page) const;

    // The global scope of one service (for example "opener"); empty lists when it has none.
    Scope scope_of(std::string_view service) const;
};

// The lists compiled into the program; built on first use, immutable afterwards.
const Lists& compiled();

// Builds lists from permission sets and one capability (its permission references of the
// form "set:identifier", granted to local pages of the windows matching `windows`).
Lists resolve_capability(std::vector<PermissionSet> sets,
                         const std::vector<std::string>& capability_permissions,
                         const std::vector<std::string>& windows);

// Glob match where "*" matches any run of characters (none included); every other
// character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` matches an allowed {"url": pattern} of `scope` and no denied one.
bool url_in_scope(const Scope& scope, std::string_view url);

// The refusal answered to the page: "Command {name} not allowed by ACL".
std::string refusal(std::string_view command);

}  // namespace brindlecove::page::permissions
