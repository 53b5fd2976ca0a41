// Must not compile: connector_sync is listed as asynchronous.
#include "rows.hpp"

void rows() {
    using namespace brindlecove::commands::rows;
    (void)sync_command("connector_sync", &compile_case::answer);
}
