/*
 * Turns findings, job records and job states into JSON, and reads job states back. The state codec
 * works in both directions through one table of names, where a name's position is the index of its
 * variant alternative: reading finds the index at run time and picks the alternative of that
 * index, writing looks the name up by the index. States with keys of their own pass through their
 * record codec, so that those keys and the status share one object.
 */
#include "publishing/types.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace brindlecove::publishing::types {

bool is_direct_post(const nlohmann::json& payload) {
    return payload.is_object() && payload.contains("privacyLevel");
}

void to_json(nlohmann::ordered_json& out, const PublishValidationError& finding) {
    // Starting from an empty object discards whatever the caller's value held before.
    out = nlohmann::ordered_json::object();
    out["field"] = finding.field;
    out["message"] = finding.message;
}

void to_json(nlohmann::ordered_json& out, const PublishJobRecord& record) {
    out = support::json::to_json(record);
}

}  // namespace brindlecove::publishing::types

namespace brindlecove::support::json {

namespace {

using publishing::types::PublishJobState;
namespace state = publishing::types::state;

// The status names in the order of the variant's alternatives.
constexpr std::array<std::string_view, 8> kStatusNames = {"draft",      "validating", "uploading",
                                                          "processing", "scheduled",  "published",
                                                          "failed",     "cancelled"};

template <std::size_t I>
std::expected<PublishJobState, Error> read_alternative(const Value& value) {
    using Alternative = std::variant_alternative_t<I, PublishJobState>;
    if constexpr (IsRecord<Alternative>) {
        auto fields = Codec<Alternative>::read(value);
        if (!fields)
            return std::unexpected(std::move(fields.error()));
        return PublishJobState(std::in_place_index<I>, std::move(*fields));
    } else {
        // A state without keys is settled by its name alone; whatever else the object holds is not
        // looked at.
        return PublishJobState(std::in_place_index<I>);
    }
}

}  // namespace

std::expected<PublishJobState, Error> Codec<PublishJobState>::read(const Value& value) {
    if (!value.is_object())
        return std::unexpected(value.invalid_type(messages::expected_struct("PublishJobState")));
    std::optional<std::size_t> status_at;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.key(i) != "status")
            continue;
        // The scan goes on after the first hit so that a second status is refused rather than
        // silently winning or losing.
        if (status_at)
            return std::unexpected(value.duplicate_field(i));
        status_at = i;
    }
    if (!status_at)
        return std::unexpected(value.missing_field("status"));
    const Value status = value.member(*status_at);
    if (!status.is_string())
        return std::unexpected(status.invalid_type(messages::expected_string));
    for (std::size_t index = 0; index < kStatusNames.size(); ++index) {
        if (kStatusNames[index] != status.get_string())
            continue;
        // Carries the run-time index over to a template argument: the fold tries I = 0, 1, 2 and
        // so on, and stops at the match. For "uploading" the index is 2, so only
        // read_alternative<2> runs. The placeholder error is always replaced, since index is below
        // the size of the sequence.
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::expected<PublishJobState, Error> out = std::unexpected(Error{});
            (void)((index == I && (out = read_alternative<I>(value), true)) || ...);
            return out;
        }
        (std::make_index_sequence<kStatusNames.size()>{});
    }
    // Names are compared exactly, so "Draft" with a capital ends up here.
    return std::unexpected(status.error(messages::unknown_variant_of(
        status.get_string(), kStatusNames.data(), kStatusNames.size())));
}

nlohmann::ordered_json Codec<PublishJobState>::write(const PublishJobState& value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The table needs one name for each alternative, in the same order, or this lookup names the
    // wrong state or runs past its end.
    out["status"] = std::string(kStatusNames[value.index()]);
    std::visit(
        [&](const auto& alternative) {
            using Alternative = std::decay_t<decltype(alternative)>;
            if constexpr (IsRecord<Alternative>) {
                // The state's keys are copied in after the status, giving for example
                // {"status":"scheduled","publishAt":"…"}.
                const nlohmann::ordered_json fields = Codec<Alternative>::write(alternative);
                for (const auto& [key, item] : fields.items())
                    out[key] = item;
            }
        },
        value);
    return out;
}

}  // namespace brindlecove::support::json
