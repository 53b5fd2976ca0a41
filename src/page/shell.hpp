#pragma once

// The web-view application shell as start-up sees it: the window, the embedded page, the
// command channel and the event loop. The Linux layer implements it with GTK and WebKitGTK
// (platform/linux/shell_gtk.hpp); start-up only talks to this interface.
//
// Start-up drives it in this order, on the main thread:
//
//   std::unique_ptr<Shell> shell = make_shell(argc, argv);       // builder with its plug-ins
//   shell->set_command_handler(dispatcher.handler());            // every application command
//   auto context = page::context_thread::build();                 // 8 MiB thread, exits 101
//   if (auto built = shell->build(std::move(context), pool); !built) { fatal(built.error()); }
//   platform::AppHandle app = shell->context();                  // for the services
//   … wire the services …
//   return shell->run();                                          // creates `main`, loops
//
// The context may be taken at any point after make_shell (the dispatcher needs it before the
// build); it only reaches a window once run() has created one.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "commands/invocation.hpp"
#include "page/app_config.hpp"
#include "platform/app_context.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::page {

class Shell {
  public:
    virtual ~Shell() = default;

    // The application context of this shell: paths, events to `main`, opening addresses,
    // bringing `main` forward. Valid for the life of the process (shared ownership).
    virtual platform::AppHandle context() = 0;

    // The handler of every command whose name does not begin with "plugin:". Set once, before
    // build().
    virtual void set_command_handler(brindlecove::commands::CommandHandler handler) = 0;

    // Builds the application from the generated context: the page's scheme, the plug-ins, the
    // permission lists and the policy. Page operations that block run on `workers`, the
    // process's one pool, which outlives the shell. The error text describes what failed.
    virtual std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                                   support::WorkerPool& workers) = 0;

    // Runs the event loop on the calling (main) thread. Once the loop is running it creates the
    // windows of the configuration; it returns the process exit status when the application
    // quits.
    virtual int run() = 0;

    // Whether the application already runs in another process of this session (asked before
    // build(), and again after it). run() then hands this launch to that process, which brings
    // its window forward, and answers 0; start-up starts no service for this one.
    virtual bool defers_to_running_instance() { return false; }
};

// Creates the platform's shell with its defaults; `argc`/`argv` are the process arguments.
using ShellFactory = std::function<std::unique_ptr<Shell>(int argc, char** argv)>;

}  // namespace brindlecove::page
