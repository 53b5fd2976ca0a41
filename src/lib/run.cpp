/*
 * Prints the application's version line and returns 0, ignoring its arguments.
 */
#include "lib/run.hpp"

#include <cstdio>

namespace brindlecove {

int run(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("Brindlecove %s\n", BRINDLECOVE_VERSION);
    return 0;
}

}  // namespace brindlecove
