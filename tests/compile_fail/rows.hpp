#pragma once

// A row of each mode; the case files below add one row that must or must not compile.

#include <string>

#include "commands/command_row.hpp"

namespace compile_case {

inline std::string answer() {
    return "ok";
}

}  // namespace compile_case
