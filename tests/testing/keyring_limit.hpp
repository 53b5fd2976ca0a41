#pragma once

// The time limit the tests give each call to the session's keyring, their own and the driver's
// (--keyring-limit), in place of the program's 5 s: past anything a keyring on a busy machine
// takes, so that no test depends on how fast the machine runs, and short of ctest's limit on a
// test, so that a keyring that never answers still fails with a message of its own.

#include <chrono>

namespace brindlecove::testing {

inline constexpr std::chrono::milliseconds kKeyringLimit = std::chrono::minutes(4);

}  // namespace brindlecove::testing
