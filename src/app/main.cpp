#include "lib/run.hpp"

int main(int argc, char** argv) { return brindlecove::run(argc, argv); }
