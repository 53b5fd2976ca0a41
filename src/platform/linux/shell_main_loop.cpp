/*
 * Wraps the work in a heap-allocated function that an idle source calls once; GLib's destroy
 * notify then frees it.
 */
#include "platform/linux/shell_main_loop.hpp"

#include <glib.h>

namespace brindlecove::platform::linux_layer::main_loop {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post(std::function<void()> work) {
    // At default priority the work does not wait behind ordinary idle sources.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                    destroy);
}

}  // namespace brindlecove::platform::linux_layer::main_loop
