#include <csignal>
#include <memory>

#include "app/command_line.hpp"
#include "app/run.hpp"
#include "platform/linux/device_trust_layer.hpp"
#include "platform/linux/glib_log_bridge.hpp"
#include "platform/linux/secret_service.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/http.hpp"

int main(int argc, char** argv) {
    using namespace brindlecove;
    // A file-size limit (ulimit -f) then makes a write past it fail with EFBIG, which the
    // writer answers and cleans up after, instead of killing the process mid-save.
    std::signal(SIGXFSZ, SIG_IGN);
    support::http::keep_tls_library_through_exit();
    // --version and --help answer before anything starts.
    if (auto early = app::command_line::read({argv + 1, argc > 0 ? argc - 1u : 0u}))
        return app::command_line::finish(*early);
    return run(argc, argv,
               PlatformLayers{
                   .make_shell = [](int count, char** args) -> std::unique_ptr<page::Shell> {
                       return std::make_unique<platform::linux_layer::GtkShell>(count, args);
                   },
                   .secrets = platform::linux_layer::make_secret_service_backend(),
                   .log_bridge = platform::linux_layer::install_glib_log_bridge,
                   .device_trust = platform::linux_layer::make_device_trust_layer(),
               });
}
