/*
 * Collects the self-check report by probing authentication and the secret store in turn and
 * turning the results into JSON. Each probe goes through run_job, so an exception in one becomes a
 * prepared value and the remaining fields are still filled in. An ordinary round-trip failure
 * takes another path: it comes back as error text inside SecureStoreCheckDto.
 */
#include "device_trust/self_check.hpp"

#include <exception>

#include <fmt/format.h>

#include "runtime/folder_trust.hpp"

namespace brindlecove::device_trust {

namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
    // A default-constructed JSON value is null, so an absent text still appears as a key with
    // null.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

// Runs one job of the check; a job that ends on a failure answers `stand_in`.
template <class Job, class T>
T run_job(Job&& job, T stand_in) {
    try {
        return job();
    } catch (...) {
        return stand_in;
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SecureStoreCheckDto& dto) {
    out = nlohmann::ordered_json::object();
    out["passed"] = dto.passed;
    out["error"] = or_null(dto.error);
    // Unlike the null-valued fields, this key is left out altogether unless the keyring is locked.
    if (dto.locked)
        out["locked"] = true;
}

void to_json(nlohmann::ordered_json& out, const PlatformSelfCheckDto& dto) {
    out = nlohmann::ordered_json::object();
    out["os"] = dto.os;
    out["biometricsAvailable"] = dto.biometrics_available;
    out["biometricsKind"] = or_null(dto.biometrics_kind);
    out["biometricsReason"] = or_null(dto.biometrics_reason);
    out["secureStore"] = dto.secure_store;
    out["filesNotPrivate"] = or_null(dto.files_not_private);
}

namespace self_check {

std::string debug_quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace self_check

SecureStoreCheckDto run_secure_store_self_check(const runtime::secure_store::SecureStore& store) {
    using namespace self_check;
    std::optional<std::string> error;
    bool locked = false;
    // The chain stops at the first failure, so the item is read back only after a successful
    // store. Every branch then continues to the removal below.
    if (auto stored = store.store(kNamespace, kAccount, kValue); !stored) {
        error = stored.error().message();
        locked = stored.error().locked;
    } else if (auto read = store.load(kNamespace, kAccount); !read) {
        error = read.error().message();
        // An empty optional compares unequal to any value, so an item that has vanished fails here
        // too and is reported as None.
        locked = read.error().locked;
    } else if (*read != kValue) {
        error = fmt::format("round trip returned an unexpected value: {}",
                            *read ? fmt::format("Some({})", debug_quoted(**read)) : "None");
    }
    (void)store.remove(kNamespace, kAccount);
    if (error)
        return {false, std::move(error), locked};
    return {true, std::nullopt};
}

PlatformSelfCheckDto run_platform_self_check(platform::Authenticator& authenticator,
                                             const runtime::secure_store::SecureStore& store) {
    using namespace self_check;
    PlatformSelfCheckDto dto;
    dto.os = std::string(kOs);

    const platform::AuthAvailability availability =
        run_job([&] { return authenticator.check_availability(); },
                platform::AuthAvailability{false, std::string(kAuthJobFailed)});
    dto.biometrics_available = availability.available;
    if (availability.available) {
        dto.biometrics_kind =
            run_job([&] { return authenticator.describe_kind(); }, std::optional<std::string>());
    } else {
        dto.biometrics_reason = availability.reason;
    }

    dto.secure_store = run_job([&] { return run_secure_store_self_check(store); },
                               SecureStoreCheckDto{false, std::string(kStoreJobFailed)});
    // What the start-up look found of the data folder's drive.
    dto.files_not_private = runtime::folder_trust::files_not_private();
    return dto;
}

}  // namespace brindlecove::device_trust
