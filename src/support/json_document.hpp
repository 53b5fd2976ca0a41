#pragma once

// A parsed JSON text that remembers where each value stood, so that a failure found while
// reading a record can say "at line L column C". Objects keep every member in the order of
// the text, repeated keys included, so that a record can refuse a repeated member.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_error.hpp"

namespace brindlecove::support::json {

enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Unsigned,  // a whole number from 0 to 2^64-1
    Signed,    // a negative whole number down to -2^63
    Float,     // any other number (fractions, exponents, whole numbers beyond 64 bits)
    String,
    Array,
    Object,
};

struct Member;

struct Node {
    using Array = std::vector<Node>;
    using Object = std::vector<Member>;
    // Alternatives in the order of Kind.
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        data;
    // Byte offsets in the source text: where the value starts and just past its end.
    std::size_t begin = 0;
    std::size_t end = 0;

    Kind kind() const { return static_cast<Kind>(data.index()); }
};

struct Member {
    std::string key;
    std::size_t key_end = 0;  // byte offset just past the key's closing quote
    Node value;
};

inline constexpr std::size_t default_max_depth = 128;

struct ParseOptions {
    // The most arrays and objects that may be open at once.
    std::size_t max_depth = default_max_depth;
};

class Source;

// A view of one value inside a Document. Cheap to copy; valid while its Document lives.
class Value {
  public:
    Value(const Node& node, const Source* source) : node_(&node), source_(source) {}

    Kind kind() const { return node_->kind(); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    bool is_number() const {
        return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
    }

    // Unchecked accessors: call only after testing kind().
    bool get_bool() const { return std::get<bool>(node_->data); }
    std::uint64_t get_unsigned() const { return std::get<std::uint64_t>(node_->data); }
    std::int64_t get_signed() const { return std::get<std::int64_t>(node_->data); }
    double get_float() const { return std::get<double>(node_->data); }
    const std::string& get_string() const { return std::get<std::string>(node_->data); }
    // Any number as a double.
    double get_number() const;

    // Arrays: the items; objects: the members in the text's order (repeats included).
    std::size_t size() const;
    Value item(std::size_t index) const;
    std::string_view key(std::size_t index) const;
    Value member(std::size_t index) const;
    // The last member with this key (a repeated key counts with its last value), if any.
    std::optional<Value> find(std::string_view key) const;

    // How the messages show this value: "null", "integer `5`", "string \"abc\"", "map" …
    std::string describe() const;

    // A Data error positioned at the end of this value (where a reader stops after it).
    Error error(std::string message) const;
    // "invalid type: {this value}, expected {expected}", positioned as the reader would.
    Error invalid_type(std::string_view expected) const;
    // "invalid value: {this value}, expected {expected}"
    Error invalid_value(std::string_view expected) const;
    // "missing field `key`", at the end of this object.
    Error missing_field(std::string_view key) const;
    // "duplicate field `key`", after the key of member `index`.
    Error duplicate_field(std::size_t index) const;

    // The value as a plain nlohmann value (a repeated key keeps its last value).
    nlohmann::json to_json() const;
    nlohmann::ordered_json to_ordered_json() const;

    const Node& node() const { return *node_; }

  private:
    Error positioned(Category category, std::string message, std::size_t offset) const;

    const Node* node_;
    const Source* source_;  // null when the value has no source text
};

// Parsed JSON with its positions. Movable; Values taken from it stay valid across moves.
class Document {
  public:
    // Strict parse: one JSON value, white space around it allowed, nothing else.
    static std::expected<Document, Error> parse(std::string_view text, ParseOptions options = {});
    // Takes an in-memory value (no positions: errors carry none). Nesting deeper than
    // options.max_depth fails with "recursion limit exceeded".
    static std::expected<Document, Error> from_json(const nlohmann::json& value,
                                                    ParseOptions options = {});
    static std::expected<Document, Error> from_json(const nlohmann::ordered_json& value,
                                                    ParseOptions options = {});

    Value root() const;

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    template <class BasicJson>
    static std::expected<Document, Error> convert(const BasicJson& value, ParseOptions options);
    std::unique_ptr<Impl> impl_;
};

// Strict parse of a whole text into a plain nlohmann value (a repeated key keeps its last
// value), with the reader's errors and positions.
std::expected<nlohmann::json, Error> parse_json(std::string_view text, ParseOptions options = {});
std::expected<nlohmann::ordered_json, Error> parse_ordered_json(std::string_view text,
                                                                ParseOptions options = {});

}  // namespace brindlecove::support::json
