#pragma once

namespace brindlecove {

// The application's entry: builds the services, runs the event loop and answers the
// process exit status.
int run(int argc, char** argv);

}  // namespace brindlecove
