// Must not compile: the name is not one of the application's commands.
#include "rows.hpp"

void rows() {
    using namespace brindlecove::commands::rows;
    (void)sync_command("device_platform_comand", &compile_case::answer);
}
