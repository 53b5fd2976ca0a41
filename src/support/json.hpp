#pragma once

// Strict typed JSON reading and ordered writing for records.
//
// A record lists its members once; reading and writing both follow that list:
//
//     struct TokenSet {
//         std::string access_token;
//         std::optional<std::string> refresh_token;  // optional: missing or null reads as none
//         std::int64_t expires_at = 0;
//
//         static constexpr auto json_fields() {
//             using support::json::field;
//             return support::json::record<TokenSet>(
//                 "TokenSet", field("access_token", &TokenSet::access_token),
//                 field("refresh_token", &TokenSet::refresh_token),
//                 field("expires_at", &TokenSet::expires_at));
//         }
//     };
//
//     auto set = json::from_text<TokenSet>(text);      // std::expected<TokenSet, json::Error>
//     std::string out = json::to_text(*set);           // compact, members in declared order
//
// Reading: members not listed are ignored; a listed member that is missing fails with
// "missing field `x`" unless it is optional (std::optional, missing or null is none) or
// marked or_default() (missing or null: the default) or or_empty() (missing: the default, an
// empty list; null fails for a list); a listed member given twice fails with "duplicate field `x`"
// unless the record says last_wins(); types are strict. Writing: every listed member in declared
// order, an absent optional as null (or left out when marked omit_if_absent()).
//
// Enumerations map to strings through json_enum(std::type_identity<E>) found next to E:
//
//     constexpr auto json_enum(std::type_identity<Product>) {
//         return support::json::enumeration<Product>("Product",
//             {{Product::Free, "free"}, {Product::Premium, "premium"}});
//     }
//
// Other types get a specialisation of json::Codec<T> with
//     static std::expected<T, Error> read(const Value&);
//     static nlohmann::ordered_json write(const T&);
// and one member can use its own codec: field<MyCodec>("key", &R::member).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_document.hpp"
#include "support/json_error.hpp"

namespace brindlecove::support::json {

template <class T>
struct Codec;

template <class T>
concept Readable = requires(const Value& value) {
    { Codec<T>::read(value) } -> std::same_as<std::expected<T, Error>>;
};

template <class T>
concept Writable = requires(const T& value) {
    { Codec<T>::write(value) } -> std::convertible_to<nlohmann::ordered_json>;
};

// ---- Reading ----

// The whole text as one T: one JSON value, white space around it, nothing else.
template <class T>
std::expected<T, Error> from_text(std::string_view text, ParseOptions options = {}) {
    auto document = Document::parse(text, options);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return Codec<T>::read(document->root());
}

// A value of an already parsed document (errors keep their positions).
template <class T>
std::expected<T, Error> from_value(const Value& value) {
    return Codec<T>::read(value);
}

// An in-memory value, such as one argument of the page's call. Errors carry no position:
// "invalid type: integer `5`, expected a string".
template <class T>
std::expected<T, Error> from_json(const nlohmann::json& value, ParseOptions options = {}) {
    auto document = Document::from_json(value, options);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return Codec<T>::read(document->root());
}

template <class T, class J>
requires std::same_as<J, nlohmann::ordered_json> std::expected<T, Error> from_json(
    const J& value, ParseOptions options = {}) {
    auto document = Document::from_json(value, options);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return Codec<T>::read(document->root());
}

// For hand-written readers: the member `key` of an object (its last occurrence).
// Missing: "missing field `key`". Not an object: "invalid type: …, expected a map".
template <class T>
std::expected<T, Error> member(const Value& object, std::string_view key) {
    if (!object.is_object()) {
        return std::unexpected(object.invalid_type(messages::expected_map));
    }
    const std::optional<Value> value = object.find(key);
    if (!value) {
        return std::unexpected(object.missing_field(key));
    }
    return Codec<T>::read(*value);
}

// Missing or null: none.
template <class T>
std::expected<std::optional<T>, Error> optional_member(const Value& object, std::string_view key) {
    if (!object.is_object()) {
        return std::unexpected(object.invalid_type(messages::expected_map));
    }
    const std::optional<Value> value = object.find(key);
    if (!value || value->is_null()) {
        return std::optional<T>{};
    }
    auto read = Codec<T>::read(*value);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::optional<T>(std::move(*read));
}

// ---- Writing ----

template <class T>
nlohmann::ordered_json to_json(const T& value) {
    return Codec<T>::write(value);
}

// Compact JSON text (no white space between tokens); text that is not UTF-8 is written with
// U+FFFD in place of the bad bytes.
std::string dump(const nlohmann::ordered_json& value);
std::string dump(const nlohmann::json& value);

// The same value with object members in the order the value holds them.
nlohmann::ordered_json ordered(const nlohmann::json& value);

template <class T>
std::string to_text(const T& value) {
    return dump(Codec<T>::write(value));
}

// ---- Records ----

enum class Presence : std::uint8_t {
    Required,          // missing: "missing field `x`"
    Optional,          // missing or null: none (std::optional members)
    DefaultIfNone,     // missing or null: the member keeps the record's default value
    DefaultIfMissing,  // missing: the record's default value; null is read like any value
};

enum class Duplicates : std::uint8_t {
    Reject,    // a listed member given twice: "duplicate field `x`"
    LastWins,  // a listed member given twice counts with its last value
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class R, class M, class C>
struct Field {
    using record_type = R;
    using member_type = M;
    using codec = C;

    std::string_view key;
    M R::*member;
    Presence presence;
    bool omit_when_absent = false;

    // Missing or null leaves the member at the record's default value.
    constexpr Field or_default() const {
        Field copy = *this;
        copy.presence = Presence::DefaultIfNone;
        return copy;
    }
    // "Missing: empty": a missing member keeps the record's default (an empty list), while
    // null is read by the member's codec like any other value, so a list member refuses it.
    constexpr Field or_empty() const {
        Field copy = *this;
        copy.presence = Presence::DefaultIfMissing;
        return copy;
    }
    // Writing leaves the member out when it holds no value (optional members only).
    constexpr Field omit_if_absent() const requires is_optional_v<M> {
        Field copy = *this;
        copy.omit_when_absent = true;
        return copy;
    }
};

// field("key", &Record::member), or field<MyCodec>("key", &Record::member).
template <class C = void, class R, class M>
constexpr auto field(std::string_view key, M R::*member) {
    using FieldCodec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    return Field<R, M, FieldCodec>{key, member,
                                   is_optional_v<M> ? Presence::Optional : Presence::Required};
}

template <class R, class... Fs>
struct Record {
    std::string_view name;  // as errors show it: "struct Name"
    std::tuple<Fs...> fields;
    Duplicates duplicates = Duplicates::Reject;

    constexpr Record last_wins() const {
        Record copy = *this;
        copy.duplicates = Duplicates::LastWins;
        return copy;
    }
};

namespace detail {
template <class F, class... Rest>
struct FirstField {
    using type = typename F::record_type;
};
}  // namespace detail

// record<R>("Name", field…); R may be left out when the first field belongs to R itself.
template <class R = void, class... Fs>
constexpr auto record(std::string_view name, Fs... fields) {
    using Rec = std::conditional_t<std::is_void_v<R>, typename detail::FirstField<Fs...>::type, R>;
    return Record<Rec, Fs...>{name, std::tuple<Fs...>(fields...)};
}

template <class T>
concept HasMemberFields = requires {
    T::json_fields();
};
template <class T>
concept HasFreeFields = requires {
    json_fields(std::type_identity<T>{});
};
template <class T>
concept IsRecord = HasMemberFields<T> || HasFreeFields<T>;

template <class T>
constexpr auto record_of() {
    if constexpr (HasMemberFields<T>) {
        return T::json_fields();
    } else {
        return json_fields(std::type_identity<T>{});
    }
}

template <class T>
requires IsRecord<T>
struct Codec<T> {
    static std::expected<T, Error> read(const Value& value) {
        static constexpr auto rec = record_of<T>();
        constexpr std::size_t count = std::tuple_size_v<decltype(rec.fields)>;
        if (!value.is_object()) {
            return std::unexpected(value.invalid_type(messages::expected_struct(rec.name)));
        }
        T out{};
        std::array<bool, count> seen{};
        std::optional<Error> error;
        for (std::size_t i = 0; i < value.size() && !error; ++i) {
            const std::string_view key = value.key(i);
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                // The first listed field with this key takes the member.
                (void)((std::get<I>(rec.fields).key == key &&
                        (read_field<I>(rec, value, i, seen[I], out, error), true)) ||
                       ...);
            }
            (std::make_index_sequence<count>{});
        }
        if (error) {
            return std::unexpected(std::move(*error));
        }
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((!seen[I] && std::get<I>(rec.fields).presence == Presence::Required &&
                    (error = value.missing_field(std::get<I>(rec.fields).key), true)) ||
                   ...);
        }
        (std::make_index_sequence<count>{});
        if (error) {
            return std::unexpected(std::move(*error));
        }
        return out;
    }

    static nlohmann::ordered_json write(const T& value) {
        static constexpr auto rec = record_of<T>();
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& member = value.*(f.member);
                        if constexpr (is_optional_v<std::decay_t<decltype(member)>>) {
                            if (f.omit_when_absent && !member.has_value()) {
                                return;
                            }
                        }
                        using FieldCodec = typename std::decay_t<decltype(f)>::codec;
                        out[std::string(f.key)] = FieldCodec::write(member);
                    }(),
                    ...);
            },
            rec.fields);
        return out;
    }

  private:
    template <std::size_t I, class Rec>
    static void read_field(const Rec& rec, const Value& object, std::size_t index, bool& seen,
                           T& out, std::optional<Error>& error) {
        const auto& f = std::get<I>(rec.fields);
        using F = std::decay_t<decltype(f)>;
        if (seen && rec.duplicates == Duplicates::Reject) {
            error = object.duplicate_field(index);
            return;
        }
        seen = true;
        const Value item = object.member(index);
        if (f.presence == Presence::DefaultIfNone && item.is_null()) {
            out.*(f.member) = T{}.*(f.member);
            return;
        }
        auto read = F::codec::read(item);
        if (!read) {
            error = std::move(read.error());
            return;
        }
        out.*(f.member) = std::move(*read);
    }
};

// ---- Enumerations as strings ----

template <class E, std::size_t N>
struct EnumTable {
    std::string_view name;  // as errors show it: "enum Name"
    std::array<std::pair<E, std::string_view>, N> values;
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enumeration(std::string_view name,
                                      const std::pair<E, std::string_view> (&values)[N]) {
    EnumTable<E, N> table{name, {}};
    for (std::size_t i = 0; i < N; ++i) {
        table.values[i] = values[i];
    }
    return table;
}

template <class E>
concept HasEnumTable = std::is_enum_v<E> && requires {
    json_enum(std::type_identity<E>{});
};

template <class E>
requires HasEnumTable<E>
struct Codec<E> {
    static std::expected<E, Error> read(const Value& value) {
        static constexpr auto table = json_enum(std::type_identity<E>{});
        if (!value.is_string()) {
            return std::unexpected(value.invalid_type(messages::expected_enum(table.name)));
        }
        for (const auto& [e, text] : table.values) {
            if (text == value.get_string()) {
                return e;
            }
        }
        std::array<std::string_view, table.values.size()> names{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            names[i] = table.values[i].second;
        }
        return std::unexpected(value.error(
            messages::unknown_variant_of(value.get_string(), names.data(), names.size())));
    }

    static nlohmann::ordered_json write(const E& value) {
        static constexpr auto table = json_enum(std::type_identity<E>{});
        for (const auto& [e, text] : table.values) {
            if (e == value) {
                return std::string(text);
            }
        }
        return nullptr;
    }
};

// ---- Plain types ----

template <>
struct Codec<bool> {
    static std::expected<bool, Error> read(const Value& value) {
        if (value.kind() != Kind::Boolean) {
            return std::unexpected(value.invalid_type(messages::expected_bool));
        }
        return value.get_bool();
    }
    static nlohmann::ordered_json write(bool value) { return value; }
};

template <>
struct Codec<std::string> {
    static std::expected<std::string, Error> read(const Value& value) {
        if (!value.is_string()) {
            return std::unexpected(value.invalid_type(messages::expected_string));
        }
        return value.get_string();
    }
    static nlohmann::ordered_json write(const std::string& value) { return value; }
};

template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                      !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// "u8" … "u64", "i8" … "i64"
template <JsonInteger T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return is_signed ? "i8" : "u8";
        case 2:
            return is_signed ? "i16" : "u16";
        case 4:
            return is_signed ? "i32" : "u32";
        default:
            return is_signed ? "i64" : "u64";
    }
}

template <JsonInteger T>
struct Codec<T> {
    static std::expected<T, Error> read(const Value& value) {
        constexpr std::string_view name = integer_name<T>();
        if (value.kind() == Kind::Unsigned) {
            const std::uint64_t n = value.get_unsigned();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(value.invalid_value(name));
            }
            return static_cast<T>(n);
        }
        if (value.kind() == Kind::Signed) {
            const std::int64_t n = value.get_signed();
            if constexpr (std::is_unsigned_v<T>) {
                return std::unexpected(value.invalid_value(name));
            } else {
                if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    return std::unexpected(value.invalid_value(name));
                }
                return static_cast<T>(n);
            }
        }
        return std::unexpected(value.invalid_type(name));
    }
    static nlohmann::ordered_json write(T value) { return value; }
};

template <std::floating_point T>
struct Codec<T> {
    static std::expected<T, Error> read(const Value& value) {
        if (!value.is_number()) {
            return std::unexpected(value.invalid_type(
                sizeof(T) == sizeof(float) ? messages::expected_f32 : messages::expected_f64));
        }
        return static_cast<T>(value.get_number());
    }
    static nlohmann::ordered_json write(T value) { return value; }
};

// Null reads as none; none writes as null.
template <class T>
struct Codec<std::optional<T>> {
    static std::expected<std::optional<T>, Error> read(const Value& value) {
        if (value.is_null()) {
            return std::optional<T>{};
        }
        auto read = Codec<T>::read(value);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        return std::optional<T>(std::move(*read));
    }
    static nlohmann::ordered_json write(const std::optional<T>& value) {
        if (!value) {
            return nullptr;
        }
        return Codec<T>::write(*value);
    }
};

// An optional member whose value uses its own codec: field<Optional<TimeCodec>>(…).
template <class C>
struct Optional {
    using value_type = typename decltype(C::read(std::declval<const Value&>()))::value_type;

    static std::expected<std::optional<value_type>, Error> read(const Value& value) {
        if (value.is_null()) {
            return std::optional<value_type>{};
        }
        auto read = C::read(value);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        return std::optional<value_type>(std::move(*read));
    }
    static nlohmann::ordered_json write(const std::optional<value_type>& value) {
        if (!value) {
            return nullptr;
        }
        return C::write(*value);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::expected<std::vector<T>, Error> read(const Value& value) {
        if (!value.is_array()) {
            return std::unexpected(value.invalid_type(messages::expected_sequence));
        }
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Codec<T>::read(value.item(i));
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.push_back(std::move(*item));
        }
        return out;
    }
    static nlohmann::ordered_json write(const std::vector<T>& value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const T& item : value) {
            out.push_back(Codec<T>::write(item));
        }
        return out;
    }
};

// An object of values under any keys; a repeated key counts with its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, Error> read(const Value& value) {
        if (!value.is_object()) {
            return std::unexpected(value.invalid_type(messages::expected_map));
        }
        std::map<std::string, T> out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Codec<T>::read(value.member(i));
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.insert_or_assign(std::string(value.key(i)), std::move(*item));
        }
        return out;
    }
    static nlohmann::ordered_json write(const std::map<std::string, T>& value) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value) {
            out[key] = Codec<T>::write(item);
        }
        return out;
    }
};

// Any JSON value, kept as it is.
template <>
struct Codec<nlohmann::json> {
    static std::expected<nlohmann::json, Error> read(const Value& value) { return value.to_json(); }
    static nlohmann::ordered_json write(const nlohmann::json& value) { return ordered(value); }
};

template <>
struct Codec<nlohmann::ordered_json> {
    static std::expected<nlohmann::ordered_json, Error> read(const Value& value) {
        return value.to_ordered_json();
    }
    static nlohmann::ordered_json write(const nlohmann::ordered_json& value) { return value; }
};

}  // namespace brindlecove::support::json
