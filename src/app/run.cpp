#include "app/run.hpp"

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "app/assembly.hpp"
#include "app/startup.hpp"
#include "page/context_thread.hpp"
#include "support/file_lock.hpp"
#include "support/http.hpp"

namespace brindlecove {

int run(int argc, char** argv, const PlatformLayers& layers) {
    // This is the window's thread: a lock that somebody holds is refused here, never waited on
    // (the commands that answer in place run on it).
    const support::file_lock::ScopedNoWait window_thread;

    // 1-4. The shell with its plug-ins.
    std::unique_ptr<page::Shell> shell = layers.make_shell(argc, argv);
    platform::AppHandle app = shell->context();

    // 5. The dispatcher, for every command of the page.
    const app::Core core = app::assemble(app::build_services(app, layers.secrets, nullptr));
    shell->set_command_handler(
        [dispatcher = core.dispatcher](brindlecove::commands::Invocation call) {
            return dispatcher->dispatch(std::move(call));
        });

    // 6. The generated context, on its own thread (a failure there exits with status 101).
    page::app_config::GeneratedContext context = page::context_thread::build();

    // Already running in another process: that one brings its window forward; this one
    // starts nothing, not even its log.
    if (shell->defers_to_running_instance())
        return shell->run();

    // 8-14. Logging and the settings (.env, TLS defaults), before the application starts GTK
    //       and WebKit: their threads read the environment, which is final from here on.
    const app::startup::Options services{.services = core.services,
                                         .log_bridge = layers.log_bridge,
                                         .device_trust = layers.device_trust};
    app::startup::settle_environment(app, services);

    // libcurl's set-up (its TLS library's included) on a thread of its own: nothing at start-up
    // sends a request, and the window need not wait for it. A failure shows again at the first
    // request. The thread is joined whichever way run() returns: the process must not exit in
    // the middle of it.
    std::jthread network_setup([] { (void)support::http::initialise(); });

    // 7. The application.
    if (auto built = shell->build(std::move(context), app::process_pool()); !built) {
        std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
        return 101;
    }

    // A launch at the very moment another one started learns it only once registered.
    if (shell->defers_to_running_instance())
        return shell->run();

    // 15-18. The rest of the services.
    app::startup::wire_after_environment(app, *core.state, services);

    // 19-20. The event loop, until the application quits.
    return shell->run();
}

}  // namespace brindlecove
