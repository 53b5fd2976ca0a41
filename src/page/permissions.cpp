/*
 * Declares which service operations exist, works out which of them the page may call, and answers
 * questions about it. declared_sets describes the permissions per service, resolve_capability
 * expands the references of a capability into allowed and denied commands and URL scopes, and
 * compiled keeps the outcome for the whole process. At run time Lists::resolve judges a command
 * for a window, while scope_of and url_in_scope judge an address. glob_match serves both window
 * labels and addresses. Denials are tested before grants in both judgements.
 */
#include "page/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brindlecove::page::permissions {

namespace {

using Operations = std::vector<std::string>;

// Operations are written with underscores and permissions with hyphens: "allow-" and "open_url"
// give "allow-open-url". References in a capability must use the hyphen form.
std::string permission_name(std::string_view prefix, std::string_view operation) {
    std::string name(prefix);
    for (char c : operation) {
        name += c == '_' ? '-' : c;
    }
    return name;
}

// One allow- and one deny- permission per operation, the default set naming the granted
// operations' allow- permissions.
PermissionSet service_set(std::string key, const Operations& operations,
                          const Operations& default_operations) {
    PermissionSet set{std::move(key), {}, {}};
    for (const std::string& operation : operations) {
        set.permissions.push_back(
            Permission{permission_name("allow-", operation), {operation}, {}, {}});
        set.permissions.push_back(
            Permission{permission_name("deny-", operation), {}, {operation}, {}});
    }
    // These names carry no set key; expand adds it when it resolves the default set.
    for (const std::string& operation : default_operations) {
        set.defaults.push_back(permission_name("allow-", operation));
    }
    return set;
}

// The star matches any text, slashes included, so these patterns limit only how an address begins.
// Matching respects case.
Scope default_urls() {
    Scope scope;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        scope.allow.push_back(nlohmann::ordered_json{{"url", pattern}});
    }
    return scope;
}

std::vector<PermissionSet> declared_sets() {
    const Operations app_granted{
        "bundle_type",       "identifier",      "name",
        "register_listener", "remove_listener", "supports_multiple_windows",
        "version",           "shell_version"};
    // The granted operations come first and the rest are appended, so the default set cannot name
    // an operation that lacks a permission. Operations in the appended part, such as "exit", are
    // declared but stay refused until a capability names them. The webview and window lists are
    // built the same way.
    Operations app = app_granted;
    app.insert(app.end(), {"app_hide", "app_show", "default_window_icon", "exit",
                           "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                           "set_dock_visibility"});

    const Operations event{"emit", "emit_to", "listen", "unlisten"};
    const Operations image{"from_bytes", "from_path", "new", "rgba", "size"};
    const Operations menu{"append",
                          "create_default",
                          "get",
                          "insert",
                          "is_checked",
                          "is_enabled",
                          "items",
                          "new",
                          "popup",
                          "prepend",
                          "remove",
                          "remove_at",
                          "set_accelerator",
                          "set_as_app_menu",
                          "set_as_help_menu_for_nsapp",
                          "set_as_window_menu",
                          "set_as_windows_menu_for_nsapp",
                          "set_checked",
                          "set_enabled",
                          "set_icon",
                          "set_text",
                          "text"};
    const Operations path{"basename", "dirname",   "extname", "is_absolute",
                          "join",     "normalize", "resolve", "resolve_directory"};
    const Operations resources{"close"};
    const Operations tray{"get_by_id",
                          "new",
                          "remove_by_id",
                          "set_icon",
                          "set_icon_as_template",
                          "set_icon_with_as_template",
                          "set_menu",
                          "set_show_menu_on_left_click",
                          "set_temp_dir_path",
                          "set_title",
                          "set_tooltip",
                          "set_visible"};

    const Operations webview_granted{"get_all_webviews", "internal_toggle_devtools",
                                     "webview_position", "webview_size"};
    Operations webview = webview_granted;
    webview.insert(webview.end(),
                   {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                    "reparent", "set_webview_auto_resize", "set_webview_background_color",
                    "set_webview_focus", "set_webview_position", "set_webview_size",
                    "set_webview_zoom", "webview_close", "webview_hide", "webview_show"});

    const Operations window_granted{
        "activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"};
    Operations window = window_granted;
    window.insert(window.end(), {"center",
                                 "close",
                                 "create",
                                 "destroy",
                                 "hide",
                                 "maximize",
                                 "minimize",
                                 "request_user_attention",
                                 "set_always_on_bottom",
                                 "set_always_on_top",
                                 "set_background_color",
                                 "set_badge_count",
                                 "set_badge_label",
                                 "set_closable",
                                 "set_content_protected",
                                 "set_cursor_grab",
                                 "set_cursor_icon",
                                 "set_cursor_position",
                                 "set_cursor_visible",
                                 "set_decorations",
                                 "set_effects",
                                 "set_enabled",
                                 "set_focus",
                                 "set_focusable",
                                 "set_fullscreen",
                                 "set_fullscreen_on_monitor",
                                 "set_icon",
                                 "set_ignore_cursor_events",
                                 "set_max_size",
                                 "set_maximizable",
                                 "set_min_size",
                                 "set_minimizable",
                                 "set_overlay_icon",
                                 "set_position",
                                 "set_progress_bar",
                                 "set_resizable",
                                 "set_shadow",
                                 "set_simple_fullscreen",
                                 "set_size",
                                 "set_size_constraints",
                                 "set_skip_taskbar",
                                 "set_theme",
                                 "set_title",
                                 "set_title_bar_style",
                                 "set_visible_on_all_workspaces",
                                 "show",
                                 "start_dragging",
                                 "start_resize_dragging",
                                 "toggle_maximize",
                                 "unmaximize",
                                 "unminimize"});

    // The default list is written out by hand, so service_set gets an empty one.
    PermissionSet dialog = service_set("dialog", {"message", "open", "save"}, {});
    dialog.defaults = {"allow-message", "allow-save", "allow-open"};
    // Both aliases stand for the same operation: "allow-ask" grants plugin:dialog|message, and
    // "deny-confirm" would deny that same command. No command named ask or confirm comes from
    // them.
    for (const char* alias : {"ask", "confirm"}) {
        dialog.permissions.push_back(
            Permission{permission_name("allow-", alias), {"message"}, {}, {}});
        dialog.permissions.push_back(
            Permission{permission_name("deny-", alias), {}, {"message"}, {}});
    }

    PermissionSet opener =
        service_set("opener", {"open_path", "open_url", "reveal_item_in_dir"}, {});
    // This permission grants no command and only adds URL patterns. Without it "allow-open-url"
    // would let the call through, but each address would fail the scope test.
    opener.permissions.push_back(Permission{"allow-default-urls", {}, {}, default_urls()});
    opener.defaults = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};

    const Operations updater{"check", "download", "download_and_install", "install"};

    // This set has no permissions of its own. Its defaults are references to other sets, so
    // "core:default" stands for the defaults of all nine.
    PermissionSet core{"core",
                       {"core:path:default", "core:event:default", "core:window:default",
                        "core:webview:default", "core:app:default", "core:image:default",
                        "core:resources:default", "core:menu:default", "core:tray:default"},
                       {}};

    return {
        std::move(core),
        service_set("core:app", app, app_granted),
        service_set("core:event", event, event),
        service_set("core:image", image, image),
        service_set("core:menu", menu, menu),
        service_set("core:path", path, path),
        service_set("core:resources", resources, resources),
        service_set("core:tray", tray, tray),
        service_set("core:webview", webview, webview_granted),
        service_set("core:window", window, window_granted),
        std::move(dialog),
        std::move(opener),
        service_set("updater", updater, updater),
    };
}

// The service part of a command name: the set key without its "core:" prefix.
std::string_view service_of(std::string_view key) {
    // The page's commands leave out "core:", so "core:window" becomes "window" while "dialog"
    // stays as it is. The result is a view into key and lasts only as long as that text.
    return key.starts_with("core:") ? key.substr(5) : key;
}

const PermissionSet* find_set(const std::vector<PermissionSet>& sets, std::string_view key) {
    auto it = std::find_if(sets.begin(), sets.end(),
                           [&](const PermissionSet& set) { return set.key == key; });
    return it == sets.end() ? nullptr : &*it;
}

// Expands one reference ("set:identifier", "set:default" or a default-set entry) into the
// permissions it names, each with the key of the set it belongs to.
void expand(const std::vector<PermissionSet>& sets, std::string_view reference,
            std::vector<std::pair<const PermissionSet*, const Permission*>>& out) {
    // The last colon is the divider because set keys may contain one: "core:window:default" splits
    // into "core:window" and "default", while "core:default" splits into "core" and "default".
    std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const PermissionSet* set = find_set(sets, reference.substr(0, colon));
    std::string_view identifier = reference.substr(colon + 1);
    // An unknown set is skipped without an error, as is an unknown identifier further down. A
    // misspelt reference therefore grants nothing and shows up only as a refused command.
    if (set == nullptr) {
        return;
    }
    if (identifier == "default") {
        for (const std::string& entry : set->defaults) {
            // An entry with a colon is already a full reference. A bare one belongs to this set,
            // so "allow-open-url" in "opener" becomes "opener:allow-open-url". The recursion ends
            // because only "core" refers to other sets, and theirs hold bare names.
            if (entry.find(':') != std::string::npos) {
                expand(sets, entry, out);
            } else {
                expand(sets, set->key + ":" + entry, out);
            }
        }
        return;
    }
    for (const Permission& permission : set->permissions) {
        if (permission.identifier == identifier) {
            out.emplace_back(set, &permission);
        }
    }
}

// The page's origin must equal the grant's, so a local grant does not cover a remote page. A grant
// with no window patterns matches nothing.
bool grant_matches(const Grant& grant, std::string_view window, bool local_page) {
    if (grant.local != local_page) {
        return false;
    }
    return std::any_of(grant.windows.begin(), grant.windows.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, window); });
}

}  // namespace

std::vector<Grant> Lists::resolve(std::string_view command, std::string_view window,
                                  std::string_view webview, bool local_page) const {
    (void)webview;  // no grant names a web-view pattern
    // One matching denial settles the matter, however many grants allow the command. It gives the
    // same empty result as a command that no grant covers, and Channel::receive refuses on either.
    if (auto denied_it = denied.find(command); denied_it != denied.end()) {
        for (const Grant& grant : denied_it->second) {
            if (grant_matches(grant, window, local_page)) {
                return {};
            }
        }
    }
    std::vector<Grant> matching;
    if (auto it = allowed.find(command); it != allowed.end()) {
        for (const Grant& grant : it->second) {
            if (grant_matches(grant, window, local_page)) {
                matching.push_back(grant);
            }
        }
    }
    return matching;
}

Scope Lists::scope_of(std::string_view service) const {
    // A service without a scope gets an empty one, which url_in_scope refuses for every address.
    auto it = global_scope.find(service);
    return it == global_scope.end() ? Scope{} : it->second;
}

// Each permission reached by the references adds its commands under the name the page uses: "open"
// in the set "dialog" is stored as "plugin:dialog|open". Reaching a permission twice stores its
// grant twice, which does not change whether a command is allowed.
Lists resolve_capability(std::vector<PermissionSet> sets,
                         const std::vector<std::string>& capability_permissions,
                         const std::vector<std::string>& windows) {
    Lists lists;
    std::vector<std::pair<const PermissionSet*, const Permission*>> granted;
    for (const std::string& reference : capability_permissions) {
        expand(sets, reference, granted);
    }
    // The grant is for local pages only, and every command of this capability shares it.
    const Grant grant{true, windows};
    for (const auto& [set, permission] : granted) {
        std::string_view service = service_of(set->key);
        for (const std::string& operation : permission->commands) {
            lists.allowed[fmt::format("plugin:{}|{}", service, operation)].push_back(grant);
        }
        for (const std::string& operation : permission->denied) {
            lists.denied[fmt::format("plugin:{}|{}", service, operation)].push_back(grant);
        }
        if (permission->scope) {
            // Scopes are collected per service and not per command, so all operations of a service
            // see the same patterns.
            Scope& scope = lists.global_scope[std::string(service)];
            scope.allow.insert(scope.allow.end(), permission->scope->allow.begin(),
                               permission->scope->allow.end());
            scope.deny.insert(scope.deny.end(), permission->scope->deny.begin(),
                              permission->scope->deny.end());
        }
    }
    // The sets are handed over last: expand searches them, and granted holds pointers to their
    // elements.
    lists.sets = std::move(sets);
    return lists;
}

const Lists& compiled() {
    // Built on the first call and then shared; the language makes this initialisation happen once
    // even when several threads arrive together. Dialog permissions are named one by one instead
    // of through "dialog:default", which leaves plugin:dialog|message refused. The grants hold for
    // the window "main" alone.
    static const Lists lists =
        resolve_capability(declared_sets(),
                           {"core:default", "dialog:allow-open", "dialog:allow-save",
                            "opener:default", "updater:default"},
                           {"main"});
    return lists;
}

// The whole text must match, not just a part. "*" stands for any run of characters, also an empty
// one, and every other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point for the last "*".
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        // A star in the pattern is kept out of this branch, because a "*" in the text would
        // otherwise use it up as an ordinary character.
        if (p < pattern.size() && pattern[p] != '*' && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. With "*ab" and "aab", the first try fails at the second "a"; the star then takes
            // the first "a" and "ab" fits the rest. Earlier stars need no second try, and resume
            // only grows, so the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over may match nothing, so "tel:*" accepts "tel:" alone.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool url_in_scope(const Scope& scope, std::string_view url) {
    // The key is tested before it is read, since indexing a const value requires the key to exist.
    // Entries without a text "url" match no address.
    auto matches = [&](const nlohmann::ordered_json& value) {
        return value.is_object() && value.contains("url") && value["url"].is_string() &&
               glob_match(value["url"].get_ref<const std::string&>(), url);
    };
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) {
        return false;
    }
    // An empty allow list admits nothing, so an address needs a positive match and not just the
    // absence of a denial.
    return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

std::string refusal(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace brindlecove::page::permissions
