#pragma once

// The secret store on the freedesktop Secret Service (gnome-keyring, KeePassXC …), through
// libsecret. Items are matched by the attributes `service` and `account` alone, in every
// collection; new items go to the default collection with the service as their label.
//
// The backend never prompts and never starts a service: it answers a failure when no session
// bus or no Secret Service is there, when the item or the collection it would use is locked,
// or when the service does not answer within the time limit. "Absent" is answered only when a
// search succeeded and matched nothing.

#include <chrono>
#include <memory>

#include "platform/secret_backend.hpp"

namespace brindlecove::platform::linux_layer {

class SecretServiceBackend final : public SecretBackend {
  public:
    // `time_limit` bounds each whole operation, connection to the bus included. A test may
    // hold every answer of the service back by `answer_delay`, inside the time limit, as a
    // service too busy to answer at once would.
    explicit SecretServiceBackend(std::chrono::milliseconds time_limit = std::chrono::seconds(5),
                                  std::chrono::milliseconds answer_delay = {});

    std::expected<std::optional<std::string>, SecretFailure> lookup(
        const SecretEntry& entry) override;
    std::expected<void, SecretFailure> store(const SecretEntry& entry,
                                             std::string_view value) override;
    std::expected<void, SecretFailure> clear(const SecretEntry& entry) override;
    std::expected<void, SecretFailure> can_store(const SecretEntry& entry) override;

  private:
    std::chrono::milliseconds time_limit_;
    std::chrono::milliseconds answer_delay_;
};

std::shared_ptr<SecretBackend> make_secret_service_backend();

}  // namespace brindlecove::platform::linux_layer
