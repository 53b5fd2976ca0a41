/*
 * Finds the application's data, configuration, cache, resource and icon folders and creates the
 * private ones. The three per-user folders go from an environment lookup through the ownership
 * check, and either step can end in an error value instead of a path. The resource and icon
 * folders start from the running executable's own location, compared with the build's source and
 * build trees. Resolving and creating are separate steps, so a caller that needs a folder to exist
 * has to ask for its creation after resolving it.
 */
#include "platform/linux/xdg_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/build_layout.hpp"
#include "runtime/folder_trust.hpp"
#include "support/owned_entry.hpp"
#include "support/private_path.hpp"

namespace brindlecove::platform::linux_layer::xdg_paths {

namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all give nothing, so base_dir treats the three alike and moves
// on to its next choice.
std::optional<fs::path> absolute_value(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty())
        return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;  // the base directory rules ignore these
    return path;
}

// HOME is consulted only when the variable gives no absolute path. Once a base is chosen, a
// refusal by checked_folder is the final answer and the other base is not tried. With
// XDG_DATA_HOME=/d the data folder is /d/com.brindlecove.desktop; with only HOME=/home/u it is
// /home/u/.local/share/com.brindlecove.desktop.
PathResult base_dir(const EnvLookup& env, const char* variable, const char* home_relative,
                    std::string_view what, support::owned_entry::Owners owners) {
    if (auto base = absolute_value(env, variable))
        return checked_folder(*base / kAppIdentifier, what, owners);
    if (auto home = absolute_value(env, "HOME"))
        return checked_folder(*home / home_relative / kAppIdentifier, what, owners);
    return std::unexpected(fmt::format(
        "could not resolve the {} directory: neither {} nor HOME is set to an absolute path", what,
        variable));
}

// Compares whole path components, as text only, without touching the disk. For root /b, the path
// /b/bin gives "bin" and /b itself gives ".", both inside, while /b2 gives "../b2" and is outside
// although it shares the prefix. An empty result, as when only one of the two paths is absolute,
// counts as outside.
bool inside(const fs::path& path, std::string_view root) {
    if (root.empty())
        return false;
    auto relative = path.lexically_relative(fs::path(root));
    return !relative.empty() && *relative.begin() != "..";
}

// Follows the kernel's link to the running executable, so the answer has no links left in it. It
// is nothing when that link cannot be resolved, for instance after the executable was deleted
// while running.
std::optional<fs::path> program_dir() {
    std::error_code ec;
    auto exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return exe.parent_path();
}

fs::path installed_data(const fs::path& program_dir) {
    // Folds `..` in the text: were the relative part ../share, /usr/bin would give /usr/share.
    return (program_dir / build_layout::data_from_bin()).lexically_normal();
}

bool in_build_tree(const fs::path& program_dir) {
    return inside(program_dir, build_layout::binary_dir()) ||
           inside(program_dir, build_layout::source_dir());
}

}  // namespace

PathResult checked_folder(fs::path dir, std::string_view what,
                          support::owned_entry::Owners owners) {
    // Resolved once, as the kernel resolves it (a link of the user's own followed, `..` taken from
    // where it led), every entry on the way judged: the path answered is the one every reader and
    // writer uses.
    auto resolved = support::owned_entry::resolve_folder(dir, owners);
    if (!resolved) {
        support::owned_entry::Refusal& refusal = resolved.error();
        // A failure that is not the rule's own, such as a system error, is answered as text alone;
        // a refusal by the rule also carries the Refusal for the caller to inspect.
        if (!refusal.by_rule())
            return std::unexpected(fmt::format("could not resolve the {} directory {}: {}", what,
                                               dir.string(), refusal.reason()));
        // The text is built before the refusal is moved into the error on the next line.
        std::string text = support::private_path::refused_folder(what, refusal);
        return std::unexpected(PathError(std::move(text), std::move(refusal)));
    }
    return *resolved;
}

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    // Copied, because a later change to the environment may invalidate getenv's pointer. A
    // variable set to nothing comes back as an empty string, not as unset.
    return std::string(value);
}

PathResult app_data_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_DATA_HOME", ".local/share", "application data",
                    support::owned_entry::Owners::user);
}

PathResult app_config_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_CONFIG_HOME", ".config", "application configuration",
                    support::owned_entry::Owners::user_or_root);
}

PathResult app_cache_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_CACHE_HOME", ".cache", "application cache",
                    support::owned_entry::Owners::user);
}

const Folders& process_folders() {
    // Failures are kept as well: a folder refused at the first call stays refused until the
    // program restarts. Concurrent first callers wait for this one initialization.
    static const Folders folders{app_data_dir(), app_config_dir(), app_cache_dir()};
    return folders;
}

fs::path resource_dir_for(const fs::path& program_dir) {
    // A program built and run in the source tree's build folders reads the tree's resources.
    if (in_build_tree(program_dir))
        return fs::path(build_layout::source_dir());
    std::error_code ec;
    // The error_code overload turns a failed check into false instead of an exception, so the
    // program's own folder is the fallback.
    if (fs::path data = installed_data(program_dir) / kDataFolder; fs::is_directory(data, ec))
        return data;
    return program_dir;
}

PathResult resource_dir() {
    auto dir = program_dir();
    if (!dir)
        return std::unexpected(std::string(
            "could not resolve the resource directory: the program's own path is unknown"));
    return resource_dir_for(*dir);
}

bool development_run() {
    auto dir = program_dir();
    return dir && in_build_tree(*dir);
}

std::optional<fs::path> icon_dir() {
    auto dir = program_dir();
    if (!dir)
        return std::nullopt;
    // Only the build tree selects the generated icons. A program anywhere else, even in the source
    // tree, is looked up by the installed layout.
    fs::path icons = inside(*dir, build_layout::binary_dir())
                         ? fs::path(build_layout::binary_dir()) / "icons"
                         : installed_data(*dir) / "icons";
    std::error_code ec;
    if (!fs::is_directory(icons, ec))
        return std::nullopt;
    return icons;
}

std::expected<void, std::string> make_private_dir(const fs::path& dir,
                                                  support::owned_entry::Owners owners) {
    // Made meanwhile by someone else, open to them, or in a folder they could swap: not ours to
    // use. A settings folder that is there is the person's, kept as they keep it; a data or
    // cache folder made by an earlier version with the umask's mode is narrowed to its owner,
    // and that is logged.
    auto found = support::owned_entry::open_folder(dir, owners);
    if (!found && !found.error().missing())
        return std::unexpected(found.error().message());
    if (!found) {
        if (auto made = support::owned_entry::make_folder(dir, owners); !made)
            return std::unexpected(made.error().message());
        return {};
    }
    if (owners == support::owned_entry::Owners::user_or_root)
        return {};
    struct stat info {};
    // Mode and owner are read and changed through the open descriptor, so both steps act on the
    // folder that was judged, even if its name has since come to mean another.
    if (::fstat(found->get(), &info) != 0)
        return std::unexpected(
            fmt::format("could not use {}: {}", dir.string(),
                        std::error_code(errno, std::system_category()).message()));
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    const mode_t before = info.st_mode & 07777;
    if (info.st_uid != ::geteuid() || (before & 077) == 0)
        return {};
    // Clears group and other bits and adds none: 0755 becomes 0700, 02750 becomes 02700 and 0500
    // would be left alone by the test above.
    if (::fchmod(found->get(), before & 07700) != 0)
        return std::unexpected(
            fmt::format("could not narrow {}: {}", dir.string(),
                        std::error_code(errno, std::system_category()).message()));
    runtime::folder_trust::log_narrowed(dir, before, before & 07700);
    return {};
}

std::expected<WebKitFolders, std::string> webkit_folders(const fs::path& data_dir,
                                                         const fs::path& cache_dir) {
    WebKitFolders folders{data_dir / "webkit", cache_dir / "webkit"};
    for (const fs::path* dir : {&folders.data, &folders.cache}) {
        // Data comes first, and the first error ends the loop, so a data folder just made stays
        // when the cache folder is refused.
        if (auto made = support::owned_entry::make_folder(*dir); !made)
            return std::unexpected(made.error().message());
    }
    return folders;
}

}  // namespace brindlecove::platform::linux_layer::xdg_paths
