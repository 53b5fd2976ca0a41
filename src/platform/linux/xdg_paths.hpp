#pragma once

// Where the application's folders are on a freedesktop system: the data, configuration and
// cache directories under $XDG_DATA_HOME / $XDG_CONFIG_HOME / $XDG_CACHE_HOME (falling back on
// ~/.local/share, ~/.config and ~/.cache), and the resource directory: the source tree for a
// program run from its build tree, the installed data folder (`<prefix>/share/
// brindlecove-desktop`) for an installed one. Resolving creates nothing; it follows links and
// `..` as the kernel does, and a data, configuration or cache folder that already exists, and
// every folder above it, must pass support::owned_entry's rule (checked_folder), else it
// resolves to an error that says why and what fixes it, and the program goes on as without that
// folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::platform::linux_layer::xdg_paths {

// The folder name under the XDG base directories.
inline constexpr std::string_view kAppIdentifier = "com.brindlecove.desktop";
// The installed program's own folder under the data folder (`share`).
inline constexpr std::string_view kDataFolder = "brindlecove-desktop";

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The real path of `dir` when it is missing or a folder that `owners` may own (the user, and for
// the settings folder, which an administrator may provision, root as well) that no one else can
// change, below folders that no other user could swap it out of (support::owned_entry); else the
// reason and its fix (support::private_path::refused_folder, with `what`: "application data"),
// with the refusal itself when the rule refused the folder. A folder that others could write to
// is refused, not narrowed: what they may have put in it would stay.
PathResult checked_folder(std::filesystem::path dir, std::string_view what,
                          support::owned_entry::Owners owners);

PathResult app_data_dir(const EnvLookup& env = process_env);
PathResult app_config_dir(const EnvLookup& env = process_env);
PathResult app_cache_dir(const EnvLookup& env = process_env);

// The three folders of this process, resolved once, at the first call, from the process
// environment: every reader and writer of the running program uses these paths.
struct Folders {
    PathResult data;
    PathResult config;
    PathResult cache;
};
const Folders& process_folders();
PathResult resource_dir();
// Whether the running program lies in this build's source or build tree (a development run).
bool development_run();
// The resource directory of a program in `program_dir`: the source tree when that lies in this
// build's source or build tree, else the installed data folder when it exists, else
// `program_dir` itself.
std::filesystem::path resource_dir_for(const std::filesystem::path& program_dir);
// The folder holding the application's icon theme (`hicolor/…`): the build tree's generated
// icons, or the installed data folder's `icons`; none when it does not exist.
std::optional<std::filesystem::path> icon_dir();

// Creates `dir` (and any missing parent) readable by its owner only, or narrows an existing
// folder of ours that others can read to 0700; what checked_folder refuses there is an error
// (support::owned_entry::Refusal's message).
// The settings folder may be root's (support::owned_entry::Owners::user_or_root).
std::expected<void, std::string> make_private_dir(
    const std::filesystem::path& dir,
    support::owned_entry::Owners owners = support::owned_entry::Owners::user);

// WebKit's folders for website data and caches: `webkit` in the data and in the cache folder,
// each made 0700 when missing. Either one that is not the user's own (a link, another user's,
// writable by others) is refused with its reason and what to remove: WebKit would keep the
// person's cookies, cache and HSTS store wherever it leads.
struct WebKitFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
std::expected<WebKitFolders, std::string> webkit_folders(const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& cache_dir);

}  // namespace brindlecove::platform::linux_layer::xdg_paths
