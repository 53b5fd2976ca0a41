/*
 * Checks how the shared services are read and replaced: ScopedServices puts its own set in place
 * and brings back the earlier one, nested scopes included, while publish accepts one set for good.
 */
#include "runtime/services.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "testing/memory_secret_backend.hpp"

namespace brindlecove::runtime {
namespace {

TEST(ServicesTest, ScopedServicesStandInAndRestoreTheEarlierOnes) {
    const auto before = services();
    EXPECT_EQ(before->secrets, nullptr);
    auto backend = std::make_shared<testing::MemorySecretBackend>();
    {
        ScopedServices mine({.secrets = backend});
        EXPECT_EQ(services()->secrets, backend);
        EXPECT_NE(services()->local_store, before->local_store) << "a store with its own key";
        {
            ScopedServices inner({});
            EXPECT_EQ(services()->secrets, nullptr);
        }
        EXPECT_EQ(services()->secrets, backend);
    }
    EXPECT_EQ(services(), before);
}

TEST(ServicesTest, OnlyTheFirstPublicationStays) {
    auto first = std::make_shared<const Services>(
        Services{.secrets = std::make_shared<testing::MemorySecretBackend>()});
    // A null set is refused without using up the single publication. Nothing here takes that
    // publication back, so within one process the test above has to run first.
    EXPECT_FALSE(publish(nullptr));
    EXPECT_TRUE(publish(first));
    EXPECT_FALSE(publish(std::make_shared<const Services>()));
    EXPECT_EQ(services(), first);
}

}  // namespace
}  // namespace brindlecove::runtime
