#pragma once

// Publishing jobs: what is to be published (the platform draft, kept as a JSON value), where,
// and how far publishing has come; and the findings of the checks run before publishing. The
// same JSON text of a job serves the jobs file, the command answers and the progress events.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::publishing::types {

enum class PublishPlatform { Facebook, Instagram, Tiktok };

constexpr auto json_enum(std::type_identity<PublishPlatform>) {
    return support::json::enumeration<PublishPlatform>("PublishPlatform",
                                                       {{PublishPlatform::Facebook, "facebook"},
                                                        {PublishPlatform::Instagram, "instagram"},
                                                        {PublishPlatform::Tiktok, "tiktok"}});
}

// The states of a job, each with its own keys.
namespace state {
struct Draft {
    bool operator==(const Draft&) const = default;
};
struct Validating {
    bool operator==(const Validating&) const = default;
};
struct Uploading {
    std::uint64_t bytes_sent = 0;
    std::uint64_t total_bytes = 0;
    bool operator==(const Uploading&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("Uploading", field("bytesSent", &Uploading::bytes_sent),
                                     field("totalBytes", &Uploading::total_bytes));
    }
};
struct Processing {
    bool operator==(const Processing&) const = default;
};
struct Scheduled {
    std::string publish_at;
    bool operator==(const Scheduled&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("Scheduled", field("publishAt", &Scheduled::publish_at));
    }
};
struct Published {
    std::string external_id;
    std::optional<std::string> external_url;
    bool operator==(const Published&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("Published", field("externalId", &Published::external_id),
                                     field("externalUrl", &Published::external_url));
    }
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("Failed", field("message", &Failed::message));
    }
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
}  // namespace state

// A JSON object whose `status` names the state; the states with keys carry them after it.
using PublishJobState =
    std::variant<state::Draft, state::Validating, state::Uploading, state::Processing,
                 state::Scheduled, state::Published, state::Failed, state::Cancelled>;

struct PublishJobRecord {
    std::string id;
    PublishPlatform platform = PublishPlatform::Tiktok;
    // The platform draft, any JSON value; written with the keys of every object in ascending
    // byte order.
    nlohmann::json payload;
    PublishJobState state;
    std::int64_t created_at_unix = 0;
    std::int64_t updated_at_unix = 0;

    bool operator==(const PublishJobRecord&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("PublishJobRecord", field("id", &PublishJobRecord::id),
                                     field("platform", &PublishJobRecord::platform),
                                     field("payload", &PublishJobRecord::payload),
                                     field("state", &PublishJobRecord::state),
                                     field("createdAtUnix", &PublishJobRecord::created_at_unix),
                                     field("updatedAtUnix", &PublishJobRecord::updated_at_unix));
    }
};

// A TikTok job is a direct post exactly when its payload is an object with `privacyLevel`
// (whatever its value); any other payload is an upload into the creator's drafts.
bool is_direct_post(const nlohmann::json& payload);

// One finding of a check before publishing: the draft key it is about, and a sentence for the
// user. Only ever written.
struct PublishValidationError {
    std::string field;
    std::string message;
    bool operator==(const PublishValidationError&) const = default;
};

void to_json(nlohmann::ordered_json& out, const PublishValidationError& finding);
void to_json(nlohmann::ordered_json& out, const PublishJobRecord& record);

}  // namespace brindlecove::publishing::types

namespace brindlecove::support::json {

// `status` may stand anywhere in the object; the other keys are read once it is known.
template <>
struct Codec<publishing::types::PublishJobState> {
    static std::expected<publishing::types::PublishJobState, Error> read(const Value& value);
    static nlohmann::ordered_json write(const publishing::types::PublishJobState& value);
};

}  // namespace brindlecove::support::json
