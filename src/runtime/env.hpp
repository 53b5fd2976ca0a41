#pragma once

// The process environment and the `.env` file that fills it at start-up.
//
// All settings are read from the process environment. `load` writes it, once, during start-up:
// call it on the main thread before any other thread is started (or at least before any thread
// reads the environment). Read settings through `runtime::env::get`/`runtime::env::is_present`,
// which share one lock with the writers here.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlecove::runtime::env {

// The `.env` file that was read to its end.
struct Loaded {
    std::filesystem::path path;
};
// The chosen file could not be opened or read (the system's error text), or one of its lines
// could not be parsed (the error names the line by its number, never by its text).
struct ParseFailed {
    std::filesystem::path path;
    std::string error;
};
// No candidate existed; every path tried, in order.
struct NotFound {
    std::vector<std::filesystem::path> tried;
};
using LoadOutcome = std::variant<Loaded, ParseFailed, NotFound>;

// One application id per connector whose sign-in needs it, in the order they are reported.
inline constexpr std::array<std::string_view, 8> kRequiredVars = {
    "GOOGLE_YOUTUBE_CLIENT_ID",
    "FACEBOOK_PAGE_APP_ID",
    "FACEBOOK_PERSONAL_APP_ID",
    "INSTAGRAM_META_APP_ID",
    "THREADS_APP_ID",
    "TIKTOK_CLIENT_KEY",
    "X_CLIENT_ID",
    "SPOTIFY_CLIENT_ID",
};

// Finds the first existing `.env` candidate (BRINDLECOVE_ENV_PATH; `.env` in the configuration
// directory; `.env` in the working directory and each parent; `bundled_env`) and loads it into
// the process environment without overriding variables already present. A candidate that other
// users could have written (writable by its group or by others, or owned by a user other than
// this one or root) is skipped with a warning naming it, and the search goes on. Never fails.
LoadOutcome load(const std::optional<std::filesystem::path>& config_dir,
                 const std::optional<std::filesystem::path>& bundled_env);

// Logs the outcome and, unless a file was loaded, the required-variable check.
void log_diagnostic(const LoadOutcome& outcome);

// Logs which of kRequiredVars are absent from the process environment.
void log_missing_required_vars();

// The shipped resources directory: `resources`, else `assets/resources`, below the shell's
// resource directory, else the resource directory itself when it holds `bundled.env` (an
// installed program's data folder); none otherwise.
std::optional<std::filesystem::path> bundled_resource_dir(
    const std::optional<std::filesystem::path>& resource_dir);

// The value of an environment variable as its bytes; none when absent.
std::optional<std::string> get(std::string_view name);

// Whether the variable is present, whatever its value (the empty text included).
bool is_present(std::string_view name);

// Sets the variable when it is absent; answers whether it was set. Start-up only, as for `load`.
bool set_if_absent(std::string_view name, std::string_view value);

}  // namespace brindlecove::runtime::env
