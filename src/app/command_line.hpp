#pragma once

// The program's own command line, read before anything starts: `--version` and `--help` answer
// and end the process without building the window, the services, the log or any file; any other
// argument is refused the same way. A launch without arguments starts the application.

#include <optional>
#include <span>
#include <string>

namespace brindlecove::app::command_line {

// What the process does instead of starting: the text for standard output or standard error and
// the exit status.
struct EarlyExit {
    int status = 0;
    std::string out;
    std::string err;
};

// None: start the application. `args` are argv without the program name.
std::optional<EarlyExit> read(std::span<const char* const> args);

// Writes an early exit's texts and answers its status.
int finish(const EarlyExit& exit);

}  // namespace brindlecove::app::command_line
