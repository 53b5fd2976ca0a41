#include "runtime/env.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runtime/logging/log.hpp"
#include "support/owned_entry.hpp"
#include "support/text.hpp"

namespace brindlecove::runtime::env {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::env";
constexpr std::string_view kEnvPathVariable = "BRINDLECOVE_ENV_PATH";
// A settings file is a few kilobytes; anything past this is not one, and is not read into memory.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::string_view kTooLarge = "the file is larger than 1 MiB, which no settings file is";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Every read and write of the process environment made by this program goes through this lock.
std::shared_mutex& environment_lock() {
    static std::shared_mutex lock;
    return lock;
}

bool is_usable_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Callers hold the environment lock.
bool present_locked(const std::string& name) {
    return ::getenv(name.c_str()) != nullptr;
}

// One `KEY=value` line of a .env file.
struct Assignment {
    std::string key;
    std::string value;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool is_key_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_key_char(char c) {
    return is_key_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// The first character of `value` that no setting holds, in words: a control byte ("0x1B"), or a
// C1 control, a line or paragraph separator or a bidirectional control ("U+202E"), which would
// end or reorder the line wherever the value is shown. Bytes that are not UTF-8 pass: a value
// may be a path in any encoding.
std::optional<std::string> control_in(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const auto cp = support::text::decode_at(value, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (support::text::is_line_or_order_control(cp->value))
            return cp->value < 0x80 ? fmt::format("0x{:02X}", static_cast<unsigned>(cp->value))
                                    : fmt::format("U+{:04X}", static_cast<unsigned>(cp->value));
        pos += cp->length;
    }
    return std::nullopt;
}

// What may follow a quoted value: blanks and an optional comment.
bool only_comment_after(std::string_view rest) {
    rest = trim_blanks(rest);
    return rest.empty() || rest.front() == '#';
}

// The .env line syntax: blank lines and lines starting with '#' are skipped; otherwise an
// optional `export `, a name of letters, digits, '_' and '.', '=', and a value that is either
// 'single-quoted' (taken as written), "double-quoted" (\n \r \t \" \\ and \$ are escapes) or bare
// (up to a " #" comment, blanks around it removed). Answers nothing for a line to skip.
std::expected<std::optional<Assignment>, std::string> parse_line(std::string_view line) {
    if (!support::text::is_valid_utf8(line)) {
        return std::unexpected(std::string("not valid UTF-8"));
    }
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') {
        return std::nullopt;
    }
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
        line = trim_blanks(line.substr(6));
    }
    std::size_t k = 0;
    if (k < line.size() && is_key_start(line[k])) {
        while (k < line.size() && is_key_char(line[k])) {
            ++k;
        }
    }
    if (k == 0) {
        return std::unexpected(std::string("expected a variable name"));
    }
    Assignment a{std::string(line.substr(0, k)), {}};
    std::string_view rest = trim_blanks(line.substr(k));
    if (rest.empty() || rest.front() != '=') {
        // Never the line's text: a value written without its name may be a secret.
        return std::unexpected(std::string("expected '=' after the variable name"));
    }
    rest = trim_blanks(rest.substr(1));

    if (!rest.empty() && rest.front() == '\'') {
        std::size_t close = rest.find('\'', 1);
        if (close == std::string_view::npos) {
            return std::unexpected(std::string("unterminated single-quoted value"));
        }
        a.value = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
    } else if (!rest.empty() && rest.front() == '"') {
        std::size_t i = 1;
        bool closed = false;
        for (; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i + 1 < rest.size()) {
                char e = rest[++i];
                switch (e) {
                    case 'n':
                        a.value.push_back('\n');
                        break;
                    case 'r':
                        a.value.push_back('\r');
                        break;
                    case 't':
                        a.value.push_back('\t');
                        break;
                    case '"':
                    case '\\':
                    case '$':
                        a.value.push_back(e);
                        break;
                    default:
                        a.value.push_back('\\');
                        a.value.push_back(e);
                }
                continue;
            }
            a.value.push_back(c);
        }
        if (!closed) {
            return std::unexpected(std::string("unterminated double-quoted value"));
        }
        rest = rest.substr(i + 1);
    } else {
        std::size_t end = rest.size();
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '#' && (i == 0 || is_blank(rest[i - 1]))) {
                end = i;
                break;
            }
        }
        a.value = std::string(trim_blanks(rest.substr(0, end)));
        rest = {};
    }
    if (!only_comment_after(rest)) {
        return std::unexpected(std::string("unexpected text after the quoted value"));
    }
    // A value is one line of text: a control character in it (an escape sequence for the
    // terminal, a line end that a quoted escape made, a NUL, a C1 control, a line separator, a
    // bidirectional override) is no part of any setting.
    if (auto control = control_in(a.value))
        return std::unexpected(fmt::format("the value holds a control character ({})", *control));
    return a;
}

std::string system_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// A candidate that the search goes past, with why; the search then goes on.
struct Passed {
    std::string reason;
    std::string kind;
    std::string fix;
};

// Loads one candidate, or says why it was passed over. The file is opened once, without
// blocking (a FIFO or a device put in a settings file's place must not hold up start-up), by the
// trust rule of our folders (the user's or root's, a link only when it is theirs and leads to
// such a file, in folders nobody else can change), and everything is judged on what was opened,
// so the file read is the file judged.
std::variant<LoadOutcome, Passed> load_file(const fs::path& path,
                                            std::span<const std::string_view> settings,
                                            bool named = false) {
    // The empty path names no file, as the kernel finds none there: tried and listed, no more.
    if (path.empty()) {
        return Passed{"does not exist", "missing", {}};
    }
    auto opened = support::owned_entry::open_file(path, support::owned_entry::Owners::user_or_root);
    if (!opened) {
        const support::owned_entry::Refusal& refusal = opened.error();
        if (refusal.missing() || refusal.error == std::errc::not_a_directory) {
            return Passed{"does not exist", "missing", {}};
        }
        if (refusal.error == std::errc::is_a_directory) {
            return Passed{"it is a folder", "folder", {}};
        }
        // What BRINDLECOVE_ENV_PATH names that is no file (a device such as /dev/null, a FIFO)
        // is not the person's to move: the variable is what to change.
        const bool rule = refusal.by_rule();
        if (named && rule && refusal.found == support::owned_entry::Found::not_regular_file) {
            const std::string fix = fmt::format("unset {}", kEnvPathVariable);
            runtime::logging::warn(
                kTarget, fmt::format("Skipping the .env file at {}: {}; {} names it: point it at a "
                                     "settings file or, to read the usual places instead, run:\n{}",
                                     path.string(), refusal.reason(), kEnvPathVariable, fix));
            return Passed{refusal.reason(), std::string(found_name(refusal.found)), fix};
        }
        // Another user's file or link, one others could write, one that cannot be read: named in
        // the log with its fix and passed over, and the search goes on.
        const std::string told =
            rule ? refusal.explanation() : system_error_text(refusal.error.value());
        runtime::logging::warn(
            kTarget, fmt::format("Skipping the .env file at {}: {}", path.string(), told));
        return Passed{rule ? refusal.reason() : told,
                      rule ? std::string(found_name(refusal.found)) : std::string(),
                      support::owned_entry::command_text(refusal.fix)};
    }
    const int fd = opened->get();
    // The whole file is read and parsed before anything of it is applied: a file that fails on
    // some line sets nothing at all.
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ParseFailed{path, system_error_text(errno)};
        }
        if (n == 0) {
            break;
        }
        if (contents.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            return ParseFailed{path, std::string(kTooLarge)};
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    // Editors may begin a UTF-8 file with a byte-order mark.
    std::string_view rest = contents;
    if (rest.starts_with(kByteOrderMark)) {
        rest.remove_prefix(kByteOrderMark.size());
    }

    std::vector<Assignment> assignments;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        // LF, CRLF and a lone CR each end a line.
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            rest = {};
        } else if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') {
            rest.remove_prefix(end + 2);
        } else {
            rest.remove_prefix(end + 1);
        }
        auto parsed = parse_line(line);
        if (!parsed) {
            // The line number only: the line itself may hold a secret.
            return ParseFailed{path, fmt::format("line {}: {}", number, parsed.error())};
        }
        if (*parsed) {
            assignments.push_back(std::move(**parsed));
        }
    }

    std::vector<std::string_view> skipped;
    const std::unique_lock lock(environment_lock());
    for (const Assignment& assignment : assignments) {
        const std::string& key = assignment.key;
        if (std::find(settings.begin(), settings.end(), key) == settings.end()) {
            // The name alone: the parser allows only letters, digits, '_' and '.' in it, and
            // the value may be a secret.
            if (std::find(skipped.begin(), skipped.end(), key) == skipped.end()) {
                skipped.push_back(key);
                const bool process_only =
                    std::find(kProcessOnlyNames.begin(), kProcessOnlyNames.end(), key) !=
                    kProcessOnlyNames.end();
                runtime::logging::warn(
                    kTarget,
                    fmt::format("Skipping {} in the .env file at {}: {}", key, path.string(),
                                process_only ? "it is read from the process environment only"
                                             : "it is not a setting of this program"));
            }
            continue;
        }
        if (!present_locked(key)) {
            ::setenv(key.c_str(), assignment.value.c_str(), 0);
        }
    }
    return Loaded{path};
}

}  // namespace

namespace {

std::mutex& last_outcome_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<LoadOutcome>& last_outcome_cell() {
    static std::optional<LoadOutcome> outcome;
    return outcome;
}

// The file BRINDLECOVE_ENV_PATH names, its folder resolved once as the kernel resolves it (links
// followed, `..` taken from where a link led); the variable then holds that path, so that whoever
// reads it later names the one file start-up read. The file's own name stays: a link there is
// judged as a link when it is opened.
// The file that `path`, a descriptor of a process (/proc/<pid>/fd/N), leads to, when it has a
// path of its own: once the program has ended, /proc/<pid>/fd/N names nothing, so the file is read
// and named by that path. None for any other path, and for a file without one (a memory file, a
// removed file), which is read through the descriptor.
std::optional<fs::path> file_behind_descriptor(const fs::path& path) {
    auto step = path.begin();
    if (step == path.end() || *step != "/" || ++step == path.end() || *step != "proc" ||
        ++step == path.end() || ++step == path.end() || *step != "fd")
        return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    struct stat behind {};
    struct stat named {};
    if (ec || !target.is_absolute() || ::stat(target.c_str(), &behind) != 0 ||
        ::stat(path.c_str(), &named) != 0 || behind.st_dev != named.st_dev ||
        behind.st_ino != named.st_ino)
        return std::nullopt;
    return target;
}

std::optional<fs::path> resolve_named_file() {
    auto named = get(kEnvPathVariable);
    if (!named) {
        return std::nullopt;
    }
    if (named->empty()) {
        return fs::path();  // tried, and listed, as set
    }
    std::error_code ec;
    fs::path file = fs::absolute(fs::path(*named), ec);
    if (ec || !file.has_filename() || file.filename() == "..") {
        return fs::path(*named);
    }
    auto folder = support::owned_entry::resolve_folder(file.parent_path(),
                                                       support::owned_entry::Owners::user_or_root);
    if (!folder) {
        return fs::path(*named);  // refused or unreachable: the open says why
    }
    fs::path resolved = *folder / file.filename();
    if (auto behind = file_behind_descriptor(resolved))
        resolved = std::move(*behind);
    const std::unique_lock lock(environment_lock());
    ::setenv(std::string(kEnvPathVariable).c_str(), resolved.c_str(), 1);
    return resolved;
}

LoadOutcome search(const std::optional<fs::path>& config_dir,
                   const std::optional<fs::path>& bundled_env, RunKind run,
                   std::span<const std::string_view> settings) {
    std::vector<fs::path> tried;
    std::vector<PassedOver> passed_over;
    auto try_candidate = [&](fs::path candidate, bool named = false) -> std::optional<LoadOutcome> {
        tried.push_back(candidate);
        auto outcome = load_file(candidate, settings, named);
        if (auto* passed = std::get_if<Passed>(&outcome)) {
            passed_over.push_back({std::move(candidate), std::move(passed->reason),
                                   std::move(passed->kind), std::move(passed->fix)});
            return std::nullopt;
        }
        LoadOutcome found = std::get<LoadOutcome>(std::move(outcome));
        std::visit([&](auto& o) { o.passed_over = std::move(passed_over); }, found);
        return found;
    };

    if (auto named = resolve_named_file()) {
        if (auto outcome = try_candidate(*named, true)) {
            return *outcome;
        }
    }
    if (config_dir) {
        if (auto outcome = try_candidate(*config_dir / ".env")) {
            return *outcome;
        }
    }
    // A folder someone downloaded or cloned may hold a `.env`: only a development run, whose
    // settings live in its source tree, looks from the working folder upwards.
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) {
        dir = ".";
    }
    while (run == RunKind::development) {
        if (auto outcome = try_candidate(dir / ".env")) {
            return *outcome;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir) {
            break;
        }
        dir = std::move(parent);
    }
    if (bundled_env) {
        if (auto outcome = try_candidate(*bundled_env)) {
            return *outcome;
        }
    }
    return NotFound{std::move(tried), std::move(passed_over)};
}

}  // namespace

std::string_view found_name(support::owned_entry::Found found) {
    using support::owned_entry::Found;
    switch (found) {
        case Found::system_error:
            return "";
        case Found::another_user:
            return "another_user";
        case Found::unknown_owner:
            return "unknown_owner";
        case Found::root:
            return "root";
        case Found::others_can_write:
            return "others_can_write";
        case Found::acl:
            return "acl";
        case Found::hard_link:
            return "hard_link";
        case Found::cannot_open:
            return "cannot_open";
        case Found::not_regular_file:
            return "not_regular_file";
        case Found::not_folder:
            return "not_folder";
        case Found::foreign_link:
            return "foreign_link";
        case Found::locked:
            return "locked";
    }
    return "";
}

LoadOutcome load(const std::optional<fs::path>& config_dir,
                 const std::optional<fs::path>& bundled_env, RunKind run,
                 std::span<const std::string_view> settings) {
    LoadOutcome outcome = search(config_dir, bundled_env, run, settings);
    const std::lock_guard lock(last_outcome_lock());
    last_outcome_cell() = outcome;
    return outcome;
}

std::optional<LoadOutcome> last_outcome() {
    const std::lock_guard lock(last_outcome_lock());
    return last_outcome_cell();
}

void log_diagnostic(const LoadOutcome& outcome, std::span<const std::string_view> required) {
    if (std::holds_alternative<Loaded>(outcome)) {
        return;
    }
    if (const auto* failed = std::get_if<ParseFailed>(&outcome)) {
        runtime::logging::warn(kTarget,
                               fmt::format("Found a .env file at {} but could not parse it: {}",
                                           failed->path.string(), failed->error));
        log_missing_required_vars(required);
        return;
    }
    const auto& missing = std::get<NotFound>(outcome);
    runtime::logging::warn(kTarget, "No .env file found in any of the checked locations:");
    for (const fs::path& path : missing.tried) {
        runtime::logging::warn(kTarget, fmt::format("  checked: {}", path.string()));
    }
    log_missing_required_vars(required);
    runtime::logging::warn(
        kTarget,
        "Copy .env.example to one of the paths above (or set BRINDLECOVE_ENV_PATH) and "
        "set your credentials.");
}

void log_missing_required_vars(std::span<const std::string_view> required) {
    std::string missing;
    for (std::string_view name : required) {
        if (!is_present(name)) {
            missing += missing.empty() ? "" : ", ";
            missing += name;
        }
    }
    if (missing.empty()) {
        runtime::logging::info(
            kTarget, "All required variables are already set via the process environment.");
    } else {
        runtime::logging::warn(kTarget, "Missing required variables: " + missing);
    }
}

std::optional<fs::path> bundled_resource_dir(const std::optional<fs::path>& resource_dir) {
    if (!resource_dir) {
        return std::nullopt;
    }
    for (fs::path candidate :
         {*resource_dir / "resources", *resource_dir / "assets" / "resources"}) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) {
            return candidate;
        }
    }
    // An installed program's resource directory is its data folder, which holds the files.
    std::error_code ec;
    if (fs::is_regular_file(*resource_dir / "bundled.env", ec)) {
        return *resource_dir;
    }
    return std::nullopt;
}

std::optional<std::string> get(std::string_view name) {
    if (!is_usable_name(name)) {
        return std::nullopt;
    }
    std::string key(name);
    std::shared_lock lock(environment_lock());
    if (const char* value = ::getenv(key.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

bool is_present(std::string_view name) {
    return get(name).has_value();
}

bool set_if_absent(std::string_view name, std::string_view value) {
    if (!is_usable_name(name) || value.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string key(name);
    std::unique_lock lock(environment_lock());
    if (present_locked(key)) {
        return false;
    }
    return ::setenv(key.c_str(), std::string(value).c_str(), 0) == 0;
}

}  // namespace brindlecove::runtime::env
