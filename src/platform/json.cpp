/*
 * Turns JSON text into Json values, converts and writes them, and reads typed fields out of parsed
 * objects. Both public parsers go through read_strict, which looks for a NUL byte and then lets
 * nlohmann's SAX parser drive a StrictBuilder. The builder keeps one frame for each open container
 * and hands a finished value to the enclosing frame. When it refuses something, it can word the
 * problem with or without the text read, and read_strict picks the form. ObjectReader looks fields
 * up in a parsed object and words type errors through describe_type_mismatch.
 */
#include "platform/json.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace dovoz {

namespace {

// Builds a Json value like nlohmann's own DOM parser, but refuses a key that
// already stands in the same object. Keys arrive with their escapes decoded,
// so "a" and "\u0061" are the same key here.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    // The parser goes on while a handler returns true and stops at the first false. A scalar is
    // complete as soon as it is read, so it goes straight to put.
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, string_t const&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    // Text input never raises this event, but the base class declares it pure virtual.
    bool binary(binary_t&) override
    {
        m_error = "binary values are not JSON";
        return false;
    }

    bool start_object(std::size_t) override
    {
        if (!room_for_one_more_level())
            return false;
        // The new container is built in its own frame and joins its parent only when
        // finish_container runs.
        Frame frame;
        frame.value = Json::object();
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool key(string_t& key) override
    {
        // The parser reports a key only inside an open object, so the stack has a top frame here.
        auto& frame = m_stack.back();
        if (frame.keys.contains(key)) {
            // This message quotes the key, which is input text; m_kind leaves it out. No position
            // is stored, so the form without excerpt reads just "duplicate key".
            m_error = std::string(duplicate_field_error_prefix) + key + "`";
            m_kind = "duplicate key";
            return false;
        }
        // Copied into the set before the move below; in the other order the set could record an
        // emptied string.
        frame.keys.insert(key);
        frame.pending_key = std::move(key);
        return true;
    }

    bool end_object() override { return finish_container(); }

    bool start_array(std::size_t) override
    {
        if (!room_for_one_more_level())
            return false;
        Frame frame;
        frame.value = Json::array();
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool end_array() override { return finish_container(); }

    // Called for malformed text and also for a number too large for a double, such as 1e999.
    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const& error) override
    {
        m_error = parse_error_text(position, error.what());
        m_position = position;
        m_kind = "syntax error";
        return false;
    }

    // The library's lexer reads a NUL byte as the end of input, which would
    // let anything after it through unseen; JSON text never holds one raw.
    // Refuses the text when it holds one.
    bool refuse_nul_byte(std::string_view text)
    {
        auto at = text.find('\0');
        if (at == std::string_view::npos)
            return false;
        // Stored one past the byte, as the parser counts, so error_without_excerpt treats both
        // alike: a NUL at offset 4 of the first line is stored as 5 and reported at column 5.
        m_position = at + 1;
        m_kind = "NUL byte";
        m_error = "parse error at " + place(text, at) + ": a NUL byte is not JSON";
        return true;
    }

    std::string const& error() const { return m_error; }
    // The problem without any of the text read: its kind and, for a syntax
    // error, where it stood.
    std::string error_without_excerpt(std::string_view text) const
    {
        // Duplicate keys and too deep nesting carry no position and are told by kind alone.
        if (!m_position)
            return m_kind.empty() ? std::string("invalid JSON") : m_kind;
        // The reader counts the byte it failed on, so the position is one past it.
        auto offset = std::min(*m_position, text.size() + 1);
        // Running into the end counts one more than the size: a text of 120 bytes that stops too
        // early gives 121 and is reported as the end at byte 120.
        if (offset > text.size())
            return "unexpected end of input at byte " + std::to_string(text.size());
        return m_kind + " at " + place(text, offset > 0 ? offset - 1 : 0);
    }
    // Moves the tree out, so call it once, after a successful parse.
    Json release() { return std::move(m_root); }

private:
    // One array or object still being read. The two key fields are used for objects only.
    struct Frame {
        Json value;
        std::set<std::string> keys;
        // Set by key and used by the next put into this frame. It stays here while a nested
        // container is built above, so that container still finds its name when it closes.
        std::string pending_key;
    };

    // "line L, column C" of the byte at offset.
    static std::string place(std::string_view text, std::size_t offset)
    {
        auto before = text.substr(0, offset);
        auto line = 1 + std::count(before.begin(), before.end(), '\n');
        auto line_start = before.rfind('\n');
        auto column = line_start == std::string_view::npos ? before.size() + 1 : before.size() - line_start;
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    static std::string parse_error_text(std::size_t position, std::string const& what)
    {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
        auto text = what;
        // The first "] " closes the library's exception id, so a later one in quoted input is left
        // alone. Text without any is kept whole.
        auto bracket = text.find("] ");
        if (bracket != std::string::npos)
            text = text.substr(bracket + 2);
        (void)position;
        return text;
    }

    bool room_for_one_more_level()
    {
        // Checked before the push: with 255 containers open one more is allowed, with 256 it is
        // refused.
        if (m_stack.size() < json_nesting_limit)
            return true;
        m_error = "nesting deeper than " + std::to_string(json_nesting_limit) + " levels";
        // The message holds nothing from the input, so both error forms can use it.
        m_kind = m_error;
        return false;
    }

    bool put(Json value)
    {
        // With no open container the value is the whole document: a lone scalar, or the outermost
        // container just closed.
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        auto& frame = m_stack.back();
        if (frame.value.is_object())
            frame.value[frame.pending_key] = std::move(value);
        else
            frame.value.push_back(std::move(value));
        return true;
    }

    bool finish_container()
    {
        auto value = std::move(m_stack.back().value);
        // The frame must be gone before put runs, because put writes into the top of the stack,
        // and that has to be the parent.
        m_stack.pop_back();
        return put(std::move(value));
    }

    std::vector<Frame> m_stack;
    Json m_root;
    std::string m_error;
    std::string m_kind;
    // One past the offset of the offending byte; unset when the problem is told without a place.
    std::optional<std::size_t> m_position;
};

// The value as JSON, quotes included, in at most 40 bytes. A plain string of 38 letters takes 40
// and stays whole; one of 39 takes 41 and becomes its first 37 bytes plus "...".
std::string short_preview(Json const& value)
{
    auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// Both readers: the same rules, the error with or without an excerpt.
Result<Json> read_strict(std::string_view text, bool with_excerpt)
{
    StrictBuilder builder;
    // Reads the builder's state at the time of the call, so it is meaningful only after the NUL
    // check or the parse has failed.
    auto refused = [&] {
        if (!with_excerpt)
            return Error(builder.error_without_excerpt(text));
        return Error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    };
    if (builder.refuse_nul_byte(text))
        return refused();
    bool ok = false;
    // Catches what is thrown instead of reported as an event. Exception text may quote input, so
    // the form without excerpt gets fixed words.
    try {
        // The flag true refuses anything but white space after the document; false keeps comments
        // a syntax error.
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (std::exception const& error) {
        return Error(with_excerpt ? error.what() : "invalid JSON");
    }
    if (!ok)
        return refused();
    return builder.release();
}

} // namespace

Result<Json> parse_json_strict(std::string_view text) { return read_strict(text, true); }

Result<Json> parse_json_strict_without_excerpt(std::string_view text) { return read_strict(text, false); }

std::string to_compact_json(OrderedJson const& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string to_compact_json(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty_json(OrderedJson const& value) { return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace); }
std::string to_pretty_json(Json const& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Rebuilds the tree node by node, recursing once per nesting level, so the depth of the value
// bounds the stack used.
OrderedJson to_ordered(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        auto out = OrderedJson::object();
        for (auto const& [key, item] : value.items())
            out[key] = to_ordered(item);
        return out;
    }
    case Json::value_t::array: {
        auto out = OrderedJson::array();
        for (auto const& item : value)
            out.push_back(to_ordered(item));
        return out;
    }
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::boolean:
        return value.get<bool>();
    // The three number kinds stay apart: 18446744073709551615 fits only the unsigned one, and
    // 100.0 must remain a float to keep its fraction when written.
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case Json::value_t::number_float:
        return value.get<double>();
    // Null lands here, and so would binary or discarded values.
    default:
        return nullptr;
    }
}

// The mirror of to_ordered, but the written key order is lost: {"b":1,"a":2} comes back as
// {"a":2,"b":1}.
Json to_generic(OrderedJson const& value)
{
    switch (value.type()) {
    case OrderedJson::value_t::object: {
        auto out = Json::object();
        for (auto const& [key, item] : value.items())
            out[key] = to_generic(item);
        return out;
    }
    case OrderedJson::value_t::array: {
        auto out = Json::array();
        for (auto const& item : value)
            out.push_back(to_generic(item));
        return out;
    }
    case OrderedJson::value_t::string:
        return value.get<std::string>();
    case OrderedJson::value_t::boolean:
        return value.get<bool>();
    case OrderedJson::value_t::number_integer:
        return value.get<std::int64_t>();
    case OrderedJson::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case OrderedJson::value_t::number_float:
        return value.get<double>();
    default:
        return nullptr;
    }
}

std::string describe_json_kind(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    // The parser stores 5 as unsigned and -5 as signed, so both kinds need the same words.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a floating point number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "an unsupported value";
    }
}

// Scalars are quoted in the message while arrays and objects are only named, which keeps it short.
// The caller's expected text brings its own article, as in "a string".
std::string describe_type_mismatch(Json const& value, std::string_view expected)
{
    std::string found;
    switch (value.type()) {
    case Json::value_t::null:
        found = "null";
        break;
    case Json::value_t::boolean:
        found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        found = "integer `" + value.dump() + "`";
        break;
    case Json::value_t::number_float:
        found = "floating point `" + value.dump() + "`";
        break;
    case Json::value_t::string:
        found = "string " + short_preview(value);
        break;
    case Json::value_t::array:
        found = "sequence";
        break;
    case Json::value_t::object:
        found = "map";
        break;
    default:
        found = "unsupported value";
        break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
}

Result<ObjectReader> ObjectReader::create(Json const& value, std::string_view what)
{
    if (!value.is_object())
        return Error(describe_type_mismatch(value, what));
    // The reader keeps only a pointer, so value must outlive it. The constructor is private, which
    // makes this check the guarantee that m_object points to an object.
    return ObjectReader(value);
}

// True also for a key whose value is null, which optional_string treats like an absent one.
bool ObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

Json const* ObjectReader::find(std::string_view key) const
{
    auto it = m_object->find(std::string(key));
    if (it == m_object->end())
        return nullptr;
    return &*it;
}

// A prefix for a type or range error, giving for instance "field `x`: invalid type: null, expected
// a string".
std::string ObjectReader::field_context(std::string_view key)
{
    return "field `" + std::string(key) + "`: ";
}

Error ObjectReader::missing(std::string_view key)
{
    return Error("missing field `" + std::string(key) + "`");
}

// An absent key and a null value fail differently: the first as a missing field, the second as an
// invalid type.
Result<std::string> ObjectReader::required_string(std::string_view key) const
{
    auto const* value = find(key);
    if (!value)
        return missing(key);
    if (!value->is_string())
        return Error(field_context(key) + describe_type_mismatch(*value, "a string"));
    return value->get<std::string>();
}

// Nothing is coerced: 0, 1 and "true" are refused.
Result<bool> ObjectReader::required_bool(std::string_view key) const
{
    auto const* value = find(key);
    if (!value)
        return missing(key);
    if (!value->is_boolean())
        return Error(field_context(key) + describe_type_mismatch(*value, "a boolean"));
    return value->get<bool>();
}

Result<std::optional<std::string>> ObjectReader::optional_string(std::string_view key) const
{
    auto const* value = find(key);
    // Success with an empty optional, not an error; the caller can't tell absent from null here.
    if (!value || value->is_null())
        return std::optional<std::string> {};
    if (!value->is_string())
        return Error(field_context(key) + describe_type_mismatch(*value, "a string"));
    return std::optional<std::string> { value->get<std::string>() };
}

// Stops at the first item that is not a string, null included, and names the field but not the
// item's index. An empty array gives an empty vector.
Result<std::vector<std::string>> read_string_array(Json const& value, std::string_view key)
{
    if (!value.is_array())
        return Error("field `" + std::string(key) + "`: " + describe_type_mismatch(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (auto const& item : value) {
        if (!item.is_string())
            return Error("field `" + std::string(key) + "`: " + describe_type_mismatch(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace dovoz
