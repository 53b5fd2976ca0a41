// Looking a name up in the application's table allocates nothing, whatever the name.

#include "app/command_table.hpp"
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Atomic because any thread that sets its own flag may add to it; the test reads it only after
// counting is off again.
std::atomic<long> allocations{0};
// Per thread, so allocations made by other threads during the measured loops are not charged to
// the lookups.
thread_local bool counting = false;

}  // namespace

// Replaces the global allocator for the whole test binary, so every plain new passes through here,
// including those inside std::string and std::vector.
void* operator new(std::size_t size) {
    if (counting)
        allocations.fetch_add(1);
    // malloc(0) may return null without being out of memory, so a zero size asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace brindlecove::commands {
namespace {

TEST(CommandTableLookupTest, FindsEveryRoutedNameExactlyWithoutAllocating) {
    const CommandTable table = app::build_command_table();
    ASSERT_TRUE(table.problems().empty());
    ASSERT_FALSE(table.rows().empty());

    std::vector<std::string> routed;
    for (const auto& row : table.rows())
        routed.emplace_back(row.name);
    // Near misses of real names: wrong case, stray spaces, one letter short or long, and 14
    // characters plus an embedded NUL, hence the length 15.
    std::vector<std::string> unknown = {"",
                                        "nope",
                                        "X_SYNC",
                                        "x_sync ",
                                        " x_sync",
                                        std::string("connector_sync\0", 15),
                                        "connector_syn",
                                        "connector_syncs",
                                        std::string(45, 'a'),
                                        std::string(4096, 'x')};
    for (const auto& name : routed) {
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        unknown.push_back(upper);
        unknown.push_back(name + " ");
    }

    std::vector<const CommandRow*> found_routed;
    std::vector<const CommandRow*> found_unknown;
    // Reserving first keeps push_back from growing the vectors while counting is on, which would
    // be counted as allocations of find.
    found_routed.reserve(routed.size());
    found_unknown.reserve(unknown.size());
    counting = true;
    for (const auto& name : routed)
        found_routed.push_back(table.find(name));
    for (const auto& name : unknown)
        found_unknown.push_back(table.find(name));
    // Counting stops before the first assertion, since gtest may allocate on its own account.
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    for (std::size_t i = 0; i < routed.size(); ++i) {
        ASSERT_NE(found_routed[i], nullptr) << routed[i];
        EXPECT_EQ(found_routed[i]->name, routed[i]);
    }
    for (std::size_t i = 0; i < unknown.size(); ++i)
        EXPECT_EQ(found_unknown[i], nullptr) << unknown[i];
}

}  // namespace
}  // namespace brindlecove::commands
