/*
 * Decides from the arguments alone whether the process starts. read() turns them into nothing or
 * into an EarlyExit holding texts and a status, and finish() prints that and hands the status back
 * for main to return.
 */
#include "app/command_line.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "page/app_config.hpp"

namespace brindlecove::app::command_line {

namespace {

constexpr std::string_view kProgram = "brindlecove-desktop";

std::string usage() {
    return fmt::format(
        "Usage: {} [OPTION]\n"
        "Starts {}, or brings its window forward when it is already running.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "      --version  show the version and exit\n",
        kProgram, page::app_config::kProductName);
}

}  // namespace

std::optional<EarlyExit> read(std::span<const char* const> args) {
    // The whole list is searched before anything is refused, so "--bogus --help" prints the help
    // with status 0. With both known options present, the earlier one wins.
    for (const char* raw : args) {
        std::string_view arg = raw != nullptr ? raw : "";
        if (arg == "--version")
            return EarlyExit{.status = 0,
                             .out = fmt::format("{} {}\n", page::app_config::kProductName,
                                                page::app_config::kVersion)};
        if (arg == "--help" || arg == "-h")
            return EarlyExit{.status = 0, .out = usage()};
    }
    if (!args.empty()) {
        // Only the first argument is named: "-x" is an unknown option, "file" an unexpected
        // argument, both with status 2.
        std::string_view first = args.front() != nullptr ? args.front() : "";
        std::string what = first.starts_with('-') ? fmt::format("unknown option '{}'", first)
                                                  : fmt::format("unexpected argument '{}'", first);
        return EarlyExit{
            .status = 2,
            .err = fmt::format("{}: {}\nTry '{} --help'.\n", kProgram, what, kProgram)};
    }
    return std::nullopt;
}

int finish(const EarlyExit& exit) {
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    std::fflush(stdout);
    return exit.status;
}

}  // namespace brindlecove::app::command_line
