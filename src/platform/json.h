#pragma once
// Strict JSON for the store's files, command arguments and peers' answers.
// Reading refuses a key given twice (compared after escapes are decoded);
// integers must be written without fraction or exponent and fit their type;
// null is accepted only where a field is optional; unknown keys are skipped.
// Writing: typed records keep their declared key order (OrderedJson), generic
// values keep their keys in ascending byte order (Json). Any thread.

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// Generic values: objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// Typed records: objects keep their keys in the order they were written.
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a document may have. Far beyond
// any real payload, and shallow enough that every recursive walk over a
// parsed value (copies, writers, conversions) stays well inside a stack.
inline constexpr std::size_t json_nesting_limit = 256;

// Parses one JSON document: the whole text, a NUL byte anywhere included.
// Refuses duplicate keys at any depth, nesting deeper than
// json_nesting_limit, trailing content and invalid UTF-8. The error text
// describes the first problem.
[[nodiscard]] Result<Json> parse_json_strict(std::string_view text);
// The same reading, but the error names only the kind of problem and where
// it stood ("syntax error at line 1, column 58", "unexpected end of input at
// byte 120", "duplicate key"), never the text read: for answers that may
// carry tokens or passwords.
[[nodiscard]] Result<Json> parse_json_strict_without_excerpt(std::string_view text);
// How the error of a repeated key begins, for callers that word it their own way.
inline constexpr std::string_view duplicate_field_error_prefix = "duplicate field `";

// Compact ("{"a":1}") and pretty (two-space indent) writers. Floats come out in
// the shortest form that reads back to the same value and keep a fraction
// ("100.0"). Invalid UTF-8 in a string is replaced rather than thrown.
[[nodiscard]] std::string to_compact_json(OrderedJson const& value);
[[nodiscard]] std::string to_compact_json(Json const& value);
[[nodiscard]] std::string to_pretty_json(OrderedJson const& value);
[[nodiscard]] std::string to_pretty_json(Json const& value);

// A generic value as an ordered one, keys still in byte order; used when a
// record carries a generic value.
[[nodiscard]] OrderedJson to_ordered(Json const& value);
[[nodiscard]] Json to_generic(OrderedJson const& value);

// null for nothing, else the value: a record through its own to_json, a
// plain value (text, number, boolean) as it is.
template<typename T>
[[nodiscard]] OrderedJson to_json_or_null(std::optional<T> const& value)
{
    if (!value)
        return nullptr;
    if constexpr (requires { to_json(*value); })
        return to_json(*value);
    else
        return OrderedJson(*value);
}

// The reader's words for a value's kind: "a string", "a boolean", "null", ...
[[nodiscard]] std::string describe_json_kind(Json const& value);
// "invalid type: integer `5`, expected a string".
[[nodiscard]] std::string describe_type_mismatch(Json const& value, std::string_view expected);

// An integer of type Int, written without fraction or exponent:
// "invalid type: ..., expected an integer" or "invalid value: integer `N` is
// out of range".
template<typename Int> [[nodiscard]] Result<Int> json_integer(Json const& value)
{
    static_assert(std::numeric_limits<Int>::is_integer);
    auto out_of_range = [&] { return Error("invalid value: integer `" + value.dump() + "` is out of range"); };
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return out_of_range();
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if constexpr (std::numeric_limits<Int>::is_signed) {
            if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min())
                || number > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
                return out_of_range();
        } else {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Int>::max())
                return out_of_range();
        }
        return static_cast<Int>(number);
    }
    return Error(describe_type_mismatch(value, "an integer"));
}

// Reads the fields of one JSON object by the strict rules. Every accessor
// returns a Result whose error names the field: "missing field `x`" or
// "invalid type: ..., expected ...". Keys the record does not ask for are
// simply never looked at, which is how unknown keys are skipped.
class ObjectReader {
public:
    // Fails with "invalid type: ..., expected <what>" when value is not an object.
    static Result<ObjectReader> create(Json const& value, std::string_view what = "a JSON object");

    [[nodiscard]] bool has(std::string_view key) const;
    // The raw value, or nullptr when the key is absent.
    [[nodiscard]] Json const* find(std::string_view key) const;

    Result<std::string> required_string(std::string_view key) const;
    Result<bool> required_bool(std::string_view key) const;

    // Absent or null gives nullopt; any other value must have the shape.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;

    template<typename Int>
    Result<Int> required_integer(std::string_view key) const
    {
        auto const* value = find(key);
        if (!value)
            return missing(key);
        return read_integer<Int>(*value, key);
    }

    // Shared by the integer accessors; usable on its own for array items.
    template<typename Int>
    static Result<Int> read_integer(Json const& value, std::string_view key)
    {
        auto number = json_integer<Int>(value);
        if (number.is_error())
            return Error(field_context(key) + number.error().message);
        return number.release_value();
    }

    [[nodiscard]] Json const& object() const { return *m_object; }

private:
    explicit ObjectReader(Json const& object) : m_object(&object) { }
    static Error missing(std::string_view key);
    static std::string field_context(std::string_view key);

    Json const* m_object;
};

// An array of strings, strictly.
Result<std::vector<std::string>> read_string_array(Json const& value, std::string_view key);

} // namespace dovoz
