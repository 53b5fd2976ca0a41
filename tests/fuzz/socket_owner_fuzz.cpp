// The reading of the kernel's socket diagnostics answers: any bytes are read without failing,
// and a uid is answered only for a message that describes the socket asked for.

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "check.hpp"
#include "support/socket_owner.hpp"

namespace socket_owner = brindlecove::support::socket_owner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const socket_owner::AddressPair pair{
        .local = {.family = 2, .address = {127, 0, 0, 1}, .port = 53682},
        .peer = {.family = 2, .address = {127, 0, 0, 1}, .port = 40001},
    };
    const auto read = socket_owner::read_diag_answer(std::span(data, size), pair, 7);
    if (read) {
        // Only a whole message of the socket asked for gives a uid.
        FUZZ_CHECK(size >= sizeof(nlmsghdr) + sizeof(inet_diag_msg));
    } else {
        FUZZ_CHECK(!read.error().empty());
    }
    return 0;
}
