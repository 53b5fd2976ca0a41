// The `.env` reader: the input is the file's content. Variables already in the environment are
// never overridden; whatever a run sets is removed again so runs do not see each other's
// variables.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

const std::string& env_file() {
    static const std::string path = [] {
        std::string name = "/tmp/brindlecove-env-fuzz-" + std::to_string(::getpid());
        ::setenv("BRINDLECOVE_ENV_PATH", name.c_str(), 1);
        ::setenv("BRINDLECOVE_FUZZ_KEPT", "kept", 1);
        std::atexit([] { std::remove(env_file().c_str()); });
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = env_file();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::set<std::string> before = variable_names();
    const env::LoadOutcome outcome = env::load(std::nullopt, std::nullopt);
    FUZZ_CHECK(!std::holds_alternative<env::NotFound>(outcome));
    if (const auto* failed = std::get_if<env::ParseFailed>(&outcome))
        FUZZ_CHECK(failed->error.starts_with("line "));
    FUZZ_CHECK(env::get("BRINDLECOVE_FUZZ_KEPT") == "kept");
    for (const std::string& name : variable_names())
        if (!before.contains(name))
            ::unsetenv(name.c_str());
    return 0;
}
