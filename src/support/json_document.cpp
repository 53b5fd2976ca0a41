/*
 * Parses JSON text, or copies an in-memory library value, into a tree of nodes that Value reads.
 * For text, CountingIterator feeds the library's event parser and publishes the bytes taken in a
 * shared Progress. TreeBuilder turns the events into nodes with byte ranges and, on failure, works
 * out the error from the state of the tree and the lexer's position. Source converts offsets to
 * line and column. A Document owns the tree and its Source, and Values point into both, so a Value
 * must not be used once its Document is gone.
 */
#include "support/json_document.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace brindlecove::support::json {

// Turns byte offsets of a text into line and column.
class Source {
  public:
    explicit Source(std::string_view text) : size_(text.size()) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                line_starts_.push_back(i + 1);
            }
        }
    }

    // `offset` is an exclusive end: the line is 1 plus the line feeds before it, the column
    // the number of bytes between the start of that line and it.
    std::pair<std::size_t, std::size_t> position(std::size_t offset) const {
        // An offset past the text counts as its end.
        offset = std::min(offset, size_);
        const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
        const auto line = static_cast<std::size_t>(after - line_starts_.begin());
        return {line, offset - line_starts_[line - 1]};
    }

  private:
    std::vector<std::size_t> line_starts_;
    std::size_t size_;
};

namespace {

using messages::Syntax;

Error positioned_error(const Source& source, Category category, std::string message,
                       std::size_t offset) {
    const auto [line, column] = source.position(offset);
    return Error{category, std::move(message), line, column};
}

Error syntax_error(const Source& source, Syntax code, std::size_t offset) {
    return positioned_error(source, messages::syntax_category(code),
                            std::string(messages::syntax_text(code)), offset);
}

// Has to agree with the white space the library's lexer skips. Otherwise skip_white_space() would
// stop at another byte than the lexer, and value ranges and errors would be wrong.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// How far the parser has read: the bytes it took, and whether it has looked past the end.
struct Progress {
    std::size_t taken = 0;
    // Set when an iterator meets the end and not cleared again. TreeBuilder::number() needs it to
    // know whether a byte after the number was taken.
    bool at_end = false;
};

// An input iterator over the text that publishes the parser's progress. The library's lexer
// takes a NUL byte for the end of the input, which would quietly drop everything after it; the
// iterator shows it another control character instead, which the lexer refuses where it stands
// (outside a string as a stray byte, inside one as an unescaped control character).
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // The library works on its own copies of the iterators, so the progress lives outside them,
    // behind a pointer they all share. The base pointer turns the current place into an offset.
    CountingIterator(const char* base, const char* at, Progress* progress)
        : base_(base), at_(at), progress_(progress) {}

    value_type operator*() const { return *at_ == '\0' ? '\x01' : *at_; }
    CountingIterator& operator++() {
        ++at_;
        progress_->taken = static_cast<std::size_t>(at_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // The parser compares its position with the end before each byte it reads.
    bool operator==(const CountingIterator& other) const {
        const bool same = at_ == other.at_;
        if (same) {
            progress_->at_end = true;
        }
        return same;
    }

  private:
    const char* base_;
    const char* at_;
    Progress* progress_;
};

// Builds the Node tree from the parser's events. Each event arrives right after the parser
// took the token's last byte (for numbers: one byte more, the one that ended the number, unless
// the text ended there).
class TreeBuilder {
  public:
    using json_t = nlohmann::json;
    using number_integer_t = json_t::number_integer_t;
    using number_unsigned_t = json_t::number_unsigned_t;
    using number_float_t = json_t::number_float_t;
    using string_t = json_t::string_t;
    using binary_t = json_t::binary_t;

    // Holds references to the source and the progress, so both must outlive the builder. taken_
    // refers to progress.taken itself, which is why each event sees the current count.
    TreeBuilder(std::string_view text, const Source& source, const Progress& progress,
                std::size_t max_depth)
        : text_(text),
          source_(source),
          progress_(progress),
          taken_(progress.taken),
          max_depth_(max_depth) {}

    bool null() { return scalar(std::monostate{}, taken_); }
    bool boolean(bool value) { return scalar(value, taken_); }
    bool number_integer(number_integer_t value) {
        // Non-negative integers are stored as unsigned, so a Signed node always holds a negative
        // number. The integer codecs count on this when they refuse every Signed value for an
        // unsigned type. The text -0 arrives here as integer 0 and is stored as unsigned 0.
        if (value >= 0) {
            return number(static_cast<std::uint64_t>(value));
        }
        return number(static_cast<std::int64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) { return number(std::uint64_t{value}); }
    bool number_float(number_float_t value, const string_t&) { return number(double{value}); }
    bool string(string_t& value) { return scalar(std::move(value), taken_); }
    // Only the library's binary formats raise this event, not JSON text.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Node::Object{}); }
    bool start_array(std::size_t) { return open(Node::Array{}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        Frame& frame = stack_.back();
        // The member goes in with an empty value, which slot() hands to the value event that
        // follows. taken_ is just past the closing quote and becomes key_end, the place
        // duplicate_field() reports. Repeated keys are all kept here; it is up to the reader which
        // of them counts.
        std::get<Node::Object>(frame.node->data).push_back(Member{std::move(key), taken_, Node{}});
        frame.phase = Phase::AfterKey;
        last_end_ = taken_;
        last_was_number_ = false;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) {
        // The false below stops the parser; parse() then fetches the stored error with
        // take_error().
        error_ = classify(position, ex);
        return false;
    }

    Node take_root() { return std::move(root_); }
    std::optional<Error> take_error() { return std::move(error_); }

  private:
    // First: nothing is in the container yet. AfterKey: a key is in, but its value is not
    // finished, even while that value is itself an open container. AfterValue: the latest element
    // or member is complete. classify() derives from this what the text had to bring next.
    enum class Phase { First, AfterKey, AfterValue };
    // One open container, the innermost at the back of stack_. The node pointers stay valid
    // because only the innermost container gains children, so no container that holds an open node
    // grows meanwhile.
    struct Frame {
        Node* node;
        Phase phase;
    };

    // In [12] four bytes are taken when the 12 is reported, so it ends at offset 3. For the bare
    // text 12 the end of the text was met, so it ends at taken_, which is 2.
    bool number(std::variant<std::uint64_t, std::int64_t, double> value) {
        // Unless the text ended, the parser has taken the byte after the number too.
        const std::size_t end = progress_.at_end ? taken_ : taken_ - 1;
        const bool ok = std::visit([&](auto v) { return scalar(v, end); }, value);
        // Has to come after scalar(), because finished_value() clears the flag.
        last_was_number_ = true;
        return ok;
    }

    // Where the next value starts: after white space and the separator before it.
    std::size_t value_begin() const {
        // In {"a": 5} the key ends at offset 4. The colon there and the space after it are
        // skipped, so the value begins at 6. A top-level value has no separator before it.
        std::size_t i = skip_white_space(last_end_);
        if (!stack_.empty() && i < text_.size() && (text_[i] == ':' || text_[i] == ',')) {
            i = skip_white_space(i + 1);
        }
        return i;
    }

    // The place for the next value: the root, a new element of the open array, or the value of the
    // member key() added last. In an array every call adds an element, so it must be called
    // exactly once per value.
    Node& slot() {
        if (stack_.empty()) {
            return root_;
        }
        Node& parent = *stack_.back().node;
        if (auto* items = std::get_if<Node::Array>(&parent.data)) {
            return items->emplace_back();
        }
        return std::get<Node::Object>(parent.data).back().value;
    }

    // Marks the container around the value, so a container that has just ended must be off the
    // stack before this runs. With no container left, the root value is complete.
    void finished_value(std::size_t end) {
        if (!stack_.empty()) {
            stack_.back().phase = Phase::AfterValue;
        } else {
            root_done_ = true;
        }
        last_end_ = end;
        last_was_number_ = false;
    }

    template <class T>
    bool scalar(T&& value, std::size_t end) {
        const std::size_t begin = value_begin();
        Node& node = slot();
        node.data = std::forward<T>(value);
        node.begin = std::min(begin, end);
        node.end = end;
        finished_value(end);
        return true;
    }

    template <class Container>
    bool open(Container&& container) {
        // Checked before slot(), so a refused container leaves no node behind. With a max_depth of
        // 2, [[ is accepted and a third bracket is refused, with the error just past it.
        if (stack_.size() >= max_depth_) {
            error_ = syntax_error(source_, Syntax::RecursionLimitExceeded, taken_);
            return false;
        }
        Node& node = slot();
        node.data = std::forward<Container>(container);
        // The opening bracket is the one byte taken last.
        node.begin = taken_ - 1;
        stack_.push_back(Frame{&node, Phase::First});
        last_end_ = taken_;
        last_was_number_ = false;
        return true;
    }

    bool close() {
        // The end is written while the frame still exists; popping it then lets finished_value()
        // reach the parent.
        stack_.back().node->end = taken_;
        stack_.pop_back();
        finished_value(taken_);
        return true;
    }

    std::size_t skip_white_space(std::size_t i) const {
        while (i < text_.size() && is_white_space(text_[i])) {
            ++i;
        }
        return i;
    }

    // The parser reports where its lexer stopped; the state of the tree tells what was
    // expected there. `lexer_end` counts the bytes taken, one past the text at its end.
    Error classify(std::size_t lexer_end, const nlohmann::detail::exception& ex) const {
        const std::size_t size = text_.size();
        // The first byte after the last finished token that is not white space. Judging by this
        // byte first means the earliest mistake is named: [1 "\x"] is reported as a missing comma,
        // although the lexer stopped at the bad escape.
        const std::size_t p = skip_white_space(last_end_);
        // The lexer ends a number after a leading 0, so 01 arrives as the number 0 with a digit
        // directly behind it. That is reported as an invalid number at offset 2, while 0 1 has a
        // gap and counts as trailing characters.
        const bool leading_zero =
            last_was_number_ && p == last_end_ && p < size && is_digit(text_[p]);
        // With no container open, either the root value itself failed or something follows the
        // finished root.
        if (stack_.empty()) {
            if (!root_done_) {
                return value_error(p, lexer_end, ex);
            }
            if (leading_zero) {
                return syntax_error(source_, Syntax::InvalidNumber, p + 1);
            }
            return syntax_error(source_, Syntax::TrailingCharacters, p + 1);
        }
        const Frame& frame = stack_.back();
        const bool in_array = std::holds_alternative<Node::Array>(frame.node->data);
        const Syntax eof_here =
            in_array ? Syntax::EofWhileParsingList : Syntax::EofWhileParsingObject;
        // The text ended inside a container. {"a" counts as an unfinished object, but {"a": still
        // has its colon at p, so it gets past this check and becomes an unfinished value in
        // value_error().
        if (p >= size) {
            return syntax_error(source_, eof_here, size);
        }
        switch (frame.phase) {
            case Phase::First:
                if (in_array) {
                    return value_error(p, lexer_end, ex);
                }
                return key_error(p, lexer_end, ex);
            case Phase::AfterKey: {
                if (text_[p] != ':') {
                    return syntax_error(source_, Syntax::ExpectedColon, p + 1);
                }
                return value_error(skip_white_space(p + 1), lexer_end, ex);
            }
            case Phase::AfterValue: {
                if (leading_zero) {
                    return syntax_error(source_, Syntax::InvalidNumber, p + 1);
                }
                if (text_[p] != ',') {
                    return syntax_error(source_,
                                        in_array ? Syntax::ExpectedListCommaOrEnd
                                                 : Syntax::ExpectedObjectCommaOrEnd,
                                        p + 1);
                }
                // What follows the comma decides: [1, is a value cut off by the end, and [1,] is a
                // trailing comma reported at offset 4, just past the bracket. Otherwise the next
                // element or key is at fault.
                const std::size_t q = skip_white_space(p + 1);
                if (q >= size) {
                    return syntax_error(source_, Syntax::EofWhileParsingValue, size);
                }
                if (text_[q] == (in_array ? ']' : '}')) {
                    return syntax_error(source_, Syntax::TrailingComma, q + 1);
                }
                return in_array ? value_error(q, lexer_end, ex) : key_error(q, lexer_end, ex);
            }
        }
        return syntax_error(source_, Syntax::ExpectedSomeValue, p + 1);
    }

    Error key_error(std::size_t q, std::size_t lexer_end,
                    const nlohmann::detail::exception& ex) const {
        // A key that does not open with a quote is no string at all. After a quote, the failure
        // lies inside the string, where only the lexer knows the reason.
        if (text_[q] != '"') {
            return syntax_error(source_, Syntax::KeyMustBeAString, q + 1);
        }
        return string_error(lexer_end, ex);
    }

    Error value_error(std::size_t q, std::size_t lexer_end,
                      const nlohmann::detail::exception& ex) const {
        const std::size_t size = text_.size();
        if (q >= size) {
            return syntax_error(source_, Syntax::EofWhileParsingValue, size);
        }
        // The first byte tells which kind of token the lexer was reading, and so which error fits.
        const char c = text_[q];
        // The lexer's count passes the size only when it asked for a byte after the last one. So
        // tru is a value cut off by the end, while trux fails at offset 4, just past the x.
        const bool at_eof = lexer_end > size;
        if (c == '"') {
            return string_error(lexer_end, ex);
        }
        if (c == 't' || c == 'f' || c == 'n') {
            return at_eof ? syntax_error(source_, Syntax::EofWhileParsingValue, size)
                          : syntax_error(source_, Syntax::ExpectedSomeIdent, lexer_end);
        }
        if (c == '-' || is_digit(c)) {
            // The library's id for a number too large to hold, such as 1e999. Such a number is
            // well formed, so this has to be tested before the InvalidNumber case.
            if (ex.id == 406) {
                return syntax_error(source_, Syntax::NumberOutOfRange, lexer_end);
            }
            return at_eof ? syntax_error(source_, Syntax::EofWhileParsingValue, size)
                          : syntax_error(source_, Syntax::InvalidNumber, lexer_end);
        }
        return syntax_error(source_, Syntax::ExpectedSomeValue, q + 1);
    }

    // Failures inside a string, from the lexer's description.
    Error string_error(std::size_t lexer_end, const nlohmann::detail::exception& ex) const {
        if (lexer_end > text_.size()) {
            return syntax_error(source_, Syntax::EofWhileParsingString, text_.size());
        }
        // The lexer tells these failures apart only in its message, so they are matched by its
        // wording. A message that matches none of the phrases is reported as InvalidEscape, so
        // check them whenever the library is updated.
        const std::string_view what = ex.what();
        Syntax code = Syntax::InvalidEscape;
        if (what.find("control character") != std::string_view::npos) {
            code = Syntax::ControlCharacterWhileParsingString;
        } else if (what.find("U+D800..U+DBFF must be followed") != std::string_view::npos) {
            code = Syntax::LoneLeadingSurrogateInHexEscape;
        } else if (what.find("must follow U+D800") != std::string_view::npos ||
                   what.find("ill-formed UTF-8") != std::string_view::npos) {
            code = Syntax::InvalidUnicodeCodePoint;
        }
        return syntax_error(source_, code, lexer_end);
    }

    std::string_view text_;
    const Source& source_;
    const Progress& progress_;
    const std::size_t& taken_;
    std::size_t max_depth_;

    // Frames point into this node, so the builder must stay in place while the parser runs.
    Node root_;
    bool root_done_ = false;
    std::vector<Frame> stack_;
    // Just past the last finished value, key or opening bracket. value_begin() and classify() look
    // onward from here.
    std::size_t last_end_ = 0;
    bool last_was_number_ = false;
    std::optional<Error> error_;
};

// The in-memory counterpart of TreeBuilder, with the same rule for non-negative integers and the
// same depth limit. False means the value is nested too deeply; out is then incomplete and must be
// dropped. No byte offsets are recorded, as there is no text they could refer to.
template <class BasicJson>
bool convert_from(const BasicJson& value, Node& out, std::size_t depth, std::size_t max_depth) {
    using value_t = nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::null:
        // JSON has no form for a discarded or a binary value, so both are stored as null.
        case value_t::discarded:
            out.data = std::monostate{};
            return true;
        case value_t::boolean:
            out.data = value.template get<bool>();
            return true;
        case value_t::number_integer: {
            const auto n = value.template get<std::int64_t>();
            if (n >= 0) {
                out.data = static_cast<std::uint64_t>(n);
            } else {
                out.data = n;
            }
            return true;
        }
        case value_t::number_unsigned:
            out.data = value.template get<std::uint64_t>();
            return true;
        case value_t::number_float:
            out.data = value.template get<double>();
            return true;
        case value_t::string:
            out.data = value.template get_ref<const std::string&>();
            return true;
        case value_t::binary:
            out.data = std::monostate{};
            return true;
        case value_t::array: {
            // depth is the number of containers around this value. With a max_depth of 1, [1]
            // passes and [[1]] does not. The limit also bounds how deep this function calls
            // itself.
            if (depth >= max_depth) {
                return false;
            }
            Node::Array items;
            items.reserve(value.size());
            for (const auto& item : value) {
                // The new element is filled completely before the next one is added, so the
                // reference to it cannot go stale.
                if (!convert_from(item, items.emplace_back(), depth + 1, max_depth)) {
                    return false;
                }
            }
            out.data = std::move(items);
            return true;
        }
        case value_t::object: {
            if (depth >= max_depth) {
                return false;
            }
            Node::Object members;
            members.reserve(value.size());
            for (const auto& [key, item] : value.items()) {
                Member& member = members.emplace_back(Member{key, 0, Node{}});
                if (!convert_from(item, member.value, depth + 1, max_depth)) {
                    return false;
                }
            }
            out.data = std::move(members);
            return true;
        }
    }
    return true;
}

template <class BasicJson>
BasicJson convert_to(const Node& node) {
    // The lambda spells out its result type because visit needs one type from all branches, and
    // these return a null pointer, plain values and library values.
    return std::visit(
        [](const auto& v) -> BasicJson {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, Node::Array>) {
                BasicJson array = BasicJson::array();
                for (const Node& item : v) {
                    array.push_back(convert_to<BasicJson>(item));
                }
                return array;
            } else if constexpr (std::is_same_v<V, Node::Object>) {
                BasicJson object = BasicJson::object();
                for (const Member& member : v) {
                    // Assigning by key lets a repeated key count with its last value, in agreement
                    // with find(). An ordered_json keeps the key at its first place:
                    // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
                    object[member.key] = convert_to<BasicJson>(member.value);
                }
                return object;
            } else {
                return v;
            }
        },
        node.data);
}

}  // namespace

// Sits on the heap, so moving a Document leaves the nodes and the Source where they are, and
// Values taken earlier still point to them. The source is empty for a document built from an
// in-memory value.
struct Document::Impl {
    Node root;
    std::optional<Source> source;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr can delete an Impl only where
// its definition is known.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// A Document that has been moved from has no Impl, so this must not be called on it.
Value Document::root() const {
    return Value(impl_->root, impl_->source ? &*impl_->source : nullptr);
}

std::expected<Document, Error> Document::parse(std::string_view text, ParseOptions options) {
    auto impl = std::make_unique<Impl>();
    // Built inside the Impl from the start, since the builder refers to it now and the Values of
    // the finished document refer to it later.
    const Source& source = impl->source.emplace(text);
    // A byte order mark is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) {
        // The library would skip the mark silently, so it is refused before the parser sees the
        // text.
        return std::unexpected(syntax_error(source, Syntax::ExpectedSomeValue, 1));
    }
    Progress progress;
    TreeBuilder builder(text, source, progress, options.max_depth);
    bool ok = false;
    try {
        // Strict mode makes the library look for the end of the text after the root value, which
        // is how trailing characters come to be reported. Both iterators publish to the same
        // Progress.
        ok = nlohmann::json::sax_parse(
            CountingIterator(text.data(), text.data(), &progress),
            CountingIterator(text.data(), text.data() + text.size(), &progress), &builder,
            nlohmann::json::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error{Category::Syntax, e.what(), 0, 0});
    }
    // Looked at before ok, because it holds the reason while ok only tells that the parse stopped.
    // A depth refused by open() is stored without any parse_error() event.
    if (auto error = builder.take_error()) {
        return std::unexpected(std::move(*error));
    }
    if (!ok) {
        return std::unexpected(syntax_error(source, Syntax::ExpectedSomeValue, text.size()));
    }
    impl->root = builder.take_root();
    return Document(std::move(impl));
}

template <class BasicJson>
std::expected<Document, Error> Document::convert(const BasicJson& value, ParseOptions options) {
    auto impl = std::make_unique<Impl>();
    if (!convert_from(value, impl->root, 0, options.max_depth)) {
        return std::unexpected(
            Error{Category::Syntax,
                  std::string(messages::syntax_text(Syntax::RecursionLimitExceeded)), 0, 0});
    }
    return Document(std::move(impl));
}

std::expected<Document, Error> Document::from_json(const nlohmann::json& value,
                                                   ParseOptions options) {
    return convert(value, options);
}

std::expected<Document, Error> Document::from_json(const nlohmann::ordered_json& value,
                                                   ParseOptions options) {
    return convert(value, options);
}

std::expected<nlohmann::json, Error> parse_json(std::string_view text, ParseOptions options) {
    auto document = Document::parse(text, options);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return document->root().to_json();
}

std::expected<nlohmann::ordered_json, Error> parse_ordered_json(std::string_view text,
                                                                ParseOptions options) {
    auto document = Document::parse(text, options);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return document->root().to_ordered_json();
}

// ---- Value ----

double Value::get_number() const {
    switch (kind()) {
        case Kind::Unsigned:
            // A double holds integers exactly only up to 2^53, so 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(get_unsigned());
        case Kind::Signed:
            return static_cast<double>(get_signed());
        case Kind::Float:
            return get_float();
        default:
            // Anything but a number gives 0, so check is_number() first to tell it from a real 0.
            return 0.0;
    }
}

std::size_t Value::size() const {
    if (const auto* items = std::get_if<Node::Array>(&node_->data)) {
        return items->size();
    }
    if (const auto* members = std::get_if<Node::Object>(&node_->data)) {
        return members->size();
    }
    // Scalars and null have no children, and an empty array or object gives 0 as well.
    return 0;
}

Value Value::item(std::size_t index) const {
    // Throws when the value is not an array or the index is out of range, so check is_array() and
    // size() first. key() and member() behave the same way for objects.
    return Value(std::get<Node::Array>(node_->data).at(index), source_);
}

std::string_view Value::key(std::size_t index) const {
    return std::get<Node::Object>(node_->data).at(index).key;
}

Value Value::member(std::size_t index) const {
    return Value(std::get<Node::Object>(node_->data).at(index).value, source_);
}

std::optional<Value> Value::find(std::string_view key) const {
    const auto* members = std::get_if<Node::Object>(&node_->data);
    if (members == nullptr) {
        return std::nullopt;
    }
    // Searched from the back, so the last occurrence of a repeated key is the one found.
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        if (it->key == key) {
            return Value(it->value, source_);
        }
    }
    return std::nullopt;
}

std::string Value::describe() const {
    switch (kind()) {
        case Kind::Null:
            return messages::unexpected_null();
        case Kind::Boolean:
            return messages::unexpected_bool(get_bool());
        case Kind::Unsigned:
            return messages::unexpected_unsigned(get_unsigned());
        case Kind::Signed:
            return messages::unexpected_signed(get_signed());
        case Kind::Float:
            return messages::unexpected_float(get_float());
        case Kind::String:
            return messages::unexpected_string(get_string());
        case Kind::Array:
            return messages::unexpected_sequence();
        case Kind::Object:
            return messages::unexpected_map();
    }
    return messages::unexpected_null();
}

Error Value::positioned(Category category, std::string message, std::size_t offset) const {
    if (source_ == nullptr) {
        return Error{category, std::move(message), 0, 0};
    }
    return positioned_error(*source_, category, std::move(message), offset);
}

Error Value::error(std::string message) const {
    return positioned(Category::Data, std::move(message), node_->end);
}

// Where a string is expected, {"a": 5} is reported at column 7, just past the 5, and {"a": [1]} at
// column 6, the number of bytes before the bracket.
Error Value::invalid_type(std::string_view expected) const {
    // A reader notices a wrong scalar after reading it, a wrong array or object at its
    // opening bracket.
    const std::size_t offset = (is_array() || is_object()) ? node_->begin : node_->end;
    return positioned(Category::Data, messages::invalid_type(describe(), expected), offset);
}

Error Value::invalid_value(std::string_view expected) const {
    return positioned(Category::Data, messages::invalid_value(describe(), expected), node_->end);
}

Error Value::missing_field(std::string_view key) const {
    // Only at the closing brace is it certain that the key does not come, so the error stands at
    // the end of the object.
    return positioned(Category::Data, messages::missing_field(key), node_->end);
}

// index is the repeated member, not the first one, so the error stands just past the second key
// and before its value.
Error Value::duplicate_field(std::size_t index) const {
    const Member& member = std::get<Node::Object>(node_->data).at(index);
    return positioned(Category::Data, messages::duplicate_field(member.key), member.key_end);
}

nlohmann::json Value::to_json() const {
    return convert_to<nlohmann::json>(*node_);
}

nlohmann::ordered_json Value::to_ordered_json() const {
    return convert_to<nlohmann::ordered_json>(*node_);
}

}  // namespace brindlecove::support::json
