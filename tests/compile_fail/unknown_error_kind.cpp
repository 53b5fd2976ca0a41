// Must not compile: the kind is none of the shared kinds; it is YouTube's own.
#include "connectors/framework/provider_error.hpp"

void kinds() {
    using namespace brindlecove::connectors::framework::error;
    (void)from_provider(ProviderError<>{ProviderErrorKind::NoChannel, "no channel"});
}
