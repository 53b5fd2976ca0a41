// The `.env` reader: the input is the file's content. Variables already in the environment are
// never overridden, no name outside the program's settings is ever set, and a file that fails sets
// nothing; whatever a run sets is removed again so runs do not see each other's variables.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "check.hpp"
#include "runtime/env.hpp"

extern char** environ;

namespace env = brindlecove::runtime::env;

namespace {

std::set<std::string> variable_names() {
    std::set<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        names.emplace(text.substr(0, text.find('=')));
    }
    return names;
}

// The input is written to a memory file that the reader opens through /proc/self/fd: nothing
// reaches the disk, so however a run ends (its time limit, a crash, a kill) it leaves nothing
// behind.
int env_file() {
    static const int fd = [] {
        const int made = ::memfd_create("brindlecove-env-fuzz", MFD_CLOEXEC);
        FUZZ_CHECK(made >= 0);
        // As a settings file of the user's own: others may not write to it.
        FUZZ_CHECK(::fchmod(made, 0600) == 0);
        const std::string path = "/proc/self/fd/" + std::to_string(made);
        ::setenv("BRINDLECOVE_ENV_PATH", path.c_str(), 1);
        ::setenv("BRINDLECOVE_FUZZ_KEPT", "kept", 1);
        return made;
    }();
    return fd;
}

void write_input(int fd, const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(env_file(), data, size);
    const std::set<std::string> before = variable_names();
    const env::LoadOutcome outcome = env::load(std::nullopt, std::nullopt, env::RunKind::installed);
    FUZZ_CHECK(!std::holds_alternative<env::NotFound>(outcome));
    if (const auto* failed = std::get_if<env::ParseFailed>(&outcome)) {
        FUZZ_CHECK(failed->error.starts_with("line ") || size > (std::size_t{1} << 20));
        // A file that fails anywhere applies nothing.
        FUZZ_CHECK(variable_names() == before);
    }
    FUZZ_CHECK(env::get("BRINDLECOVE_FUZZ_KEPT") == "kept");
    for (const std::string& name : variable_names()) {
        if (before.contains(name))
            continue;
        // Only the program's own settings are ever set from a file, and each to one line of
        // text: no line end and no other control character.
        FUZZ_CHECK(std::find(env::kSettingNames.begin(), env::kSettingNames.end(), name) !=
                   env::kSettingNames.end());
        const std::optional<std::string> value = env::get(name);
        FUZZ_CHECK(value.has_value());
        FUZZ_CHECK(std::none_of(value->begin(), value->end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }));
        ::unsetenv(name.c_str());
    }
    return 0;
}
