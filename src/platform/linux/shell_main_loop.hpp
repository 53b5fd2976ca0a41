#pragma once

// Runs work on the GTK main loop from any thread.

#include <functional>

namespace brindlecove::platform::linux_layer::main_loop {

// Queues `work` to run once on the default main context (the GTK main thread). Work queued
// after the loop has ended never runs.
void post(std::function<void()> work);

}  // namespace brindlecove::platform::linux_layer::main_loop
