#include "platform/linux/xdg_paths.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace brindlecove::platform::linux_layer::xdg_paths {

namespace {

std::optional<std::filesystem::path> absolute_value(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;  // the base directory rules ignore these
    return path;
}

PathResult base_dir(const EnvLookup& env, const char* variable, const char* home_relative,
                    std::string_view what) {
    if (auto base = absolute_value(env, variable))
        return *base / kAppIdentifier;
    if (auto home = absolute_value(env, "HOME"))
        return *home / home_relative / kAppIdentifier;
    return std::unexpected(fmt::format(
        "could not resolve the {} directory: neither {} nor HOME is set to an absolute path", what,
        variable));
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

PathResult app_data_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_DATA_HOME", ".local/share", "application data");
}

PathResult app_config_dir(const EnvLookup& env) {
    return base_dir(env, "XDG_CONFIG_HOME", ".config", "application configuration");
}

PathResult resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(
            fmt::format("could not resolve the resource directory: {}", ec.message()));
    }
    auto exe_dir = exe.parent_path();
#ifdef BRINDLECOVE_SOURCE_DIR
    // A program built and run in the source tree's build folders reads the tree's resources.
    std::filesystem::path source(BRINDLECOVE_SOURCE_DIR);
    auto relative = exe_dir.lexically_relative(source);
    if (!relative.empty() && *relative.begin() != "..")
        return source;
#endif
    return exe_dir;
}

}  // namespace brindlecove::platform::linux_layer::xdg_paths
