#pragma once

#include <memory>

#include "page/shell.hpp"
#include "platform/device_trust.hpp"
#include "platform/secret_backend.hpp"
#include "runtime/logging/pipeline.hpp"

namespace brindlecove {

// What the platform's layers give the core: the window shell, the secret store's backend and
// the bridge of the platform libraries' logging.
struct PlatformLayers {
    page::ShellFactory make_shell;
    std::shared_ptr<platform::SecretBackend> secrets;
    runtime::logging::LibraryBridge log_bridge;
    platform::DeviceTrustLayer device_trust;
};

// The application's entry: assembles the shell, the dispatcher and the services, runs the
// event loop until the application quits and answers the process exit status.
int run(int argc, char** argv, const PlatformLayers& layers);

}  // namespace brindlecove
