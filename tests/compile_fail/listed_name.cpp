// Compiles: both names are listed, each in its own mode.
#include "rows.hpp"

void rows() {
    using namespace brindlecove::commands::rows;
    (void)sync_command("device_platform_command", &compile_case::answer);
    (void)async_command("connector_sync", &compile_case::answer);
}
