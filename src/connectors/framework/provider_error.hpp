#pragma once

// ProviderError: the one error type of the provider connectors (their reads, sign-ins and
// stores). Its kind is one of the kinds every connector shares (ProviderErrorKind), or one of
// the connector's own kinds where it has them (Facebook's Page kinds, YouTube's missing
// channel); its message is for the user. The page receives it as {"kind":…,"message":…}, the
// kind by its name ("NotConnected", "PageTokenInvalid", …), and "locked":true beside them when
// the keyring holding the sign-in is locked.
//
// A connector's own kinds are an enumeration declared in the connector, with, found beside it:
//   std::string_view kind_name(Own);          its names as the page reads them;
//   ProviderErrorKind shared_kind(Own);       the shared kind each one falls under, which the
//                                             connector interface reports (see from_provider).
// A kind that is neither a shared kind nor one of the connector's own does not compile.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "connectors/framework/error.hpp"

namespace brindlecove::connectors::framework::error {

// The own kinds of a connector that has none.
enum class NoOwnKinds : std::uint8_t {};

template <class Own>
concept OwnKinds = std::is_enum_v<Own> && requires(Own own) {
    { kind_name(own) } -> std::same_as<std::string_view>;
};

// A connector's own kinds that the connector interface reports as one of the shared kinds.
template <class Own>
concept ReportedOwnKinds = OwnKinds<Own> && requires(Own own) {
    { shared_kind(own) } -> std::same_as<ProviderErrorKind>;
};

// A shared kind or one of the connector's own kinds `Own`; compared with either as it is.
template <class Own = NoOwnKinds>
requires std::same_as<Own, NoOwnKinds> || OwnKinds<Own>
class Kind {
  public:
    constexpr Kind(ProviderErrorKind shared) : value_(shared) {}
    constexpr Kind(Own own) requires(!std::same_as<Own, NoOwnKinds>) : value_(own) {}

    constexpr const std::variant<ProviderErrorKind, Own>& value() const { return value_; }

    // The shared kind: the kind itself, or the one the connector's own kind falls under.
    constexpr ProviderErrorKind shared() const requires std::same_as<Own, NoOwnKinds> ||
        ReportedOwnKinds<Own> {
        if constexpr (!std::same_as<Own, NoOwnKinds>) {
            if (const Own* mine = std::get_if<Own>(&value_))
                return shared_kind(*mine);
        }
        return std::get<ProviderErrorKind>(value_);
    }

    bool operator==(const Kind&) const = default;

  private:
    std::variant<ProviderErrorKind, Own> value_;
};

// The kind's name, as the page reads it and as a stored sync state keeps it.
template <class Own>
std::string_view kind_name(const Kind<Own>& kind) {
    if constexpr (std::same_as<Own, NoOwnKinds>)
        return kind_name(std::get<ProviderErrorKind>(kind.value()));
    else
        return std::visit([](auto value) { return kind_name(value); }, kind.value());
}

template <class Own = NoOwnKinds>
struct ProviderError {
    Kind<Own> kind = ProviderErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const ProviderError&) const = default;
};

// {"kind":…,"message":…}; every kind carries its message, and a locked keyring's error
// "locked":true after them (no other error has the member).
template <class Own>
void to_json(nlohmann::ordered_json& out, const ProviderError<Own>& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
    if (error.locked)
        out["locked"] = true;
}

// The connector interface's error for `error`: its shared kind translated, its message and its
// locked state kept.
template <class Own>
ConnectorError from_provider(ProviderError<Own> error) {
    ConnectorError converted = from_provider(error.kind.shared(), std::move(error.message));
    converted.locked = error.locked;
    return converted;
}

}  // namespace brindlecove::connectors::framework::error
