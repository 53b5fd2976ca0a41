// Placeholder translation unit so the Linux layer library exists from the start.
namespace brindlecove::platform::linux_layer {}
