// What the Facebook flow tests share: an in-memory secret store installed for the test, a
// loopback graph.facebook.com, a fake clock and a scratch data directory.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "runtime/services.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook {

class GraphFixture : public ::testing::Test {
  protected:
    void SetUp() override { services_.emplace(runtime::Services{.secrets = backend_}); }
    void TearDown() override { services_.reset(); }

    const std::filesystem::path& dir() const { return dir_.path(); }

    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeClock clock_;
    testing::FakeServer server_;
    testing::TempDir dir_{"brindlecove-fb-flow"};
};

}  // namespace brindlecove::connectors::facebook
