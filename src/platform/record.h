#pragma once
// Records declared once: a record's fields (key, member, whether the key may
// be absent and what absence means) are listed in one RecordDeclaration, next
// to the struct. Its reader, its writer and its description in the command
// contract all come from that list, so the core's JSON and the interface's
// types cannot drift apart field by field. Any thread.
//
// A declaration, in namespace dovoz beside the struct (S names the struct):
//
//     DOVOZ_RECORD(PrivacySettings,
//         field("retention_days", &S::retention_days),
//         field("telemetry_enabled", &S::telemetry_enabled).optional());
//
// Members may be texts, booleans, integers, doubles, generic JSON values,
// enums with EnumNames, other declared records, and std::optional (null on
// the wire), std::vector and std::map<std::string, ...> of those.

#include "platform/json.h"
#include "platform/result.h"

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace dovoz {

// What a key that the record does not declare means.
enum class ReadRule {
    // A command's argument: refused, with the key and the record named.
    Strict,
    // A stored file, perhaps written by a later version: passed over, so the
    // known values still load.
    Tolerant,
};

template<typename Record> struct RecordDeclaration;

// The record's name in the contract is the struct's own, so both sides use one.
#define DOVOZ_RECORD_DECLARATION(Type, conceals, ...)          \
    template<> struct RecordDeclaration<Type> {                \
        static constexpr std::string_view name = #Type;        \
        static constexpr bool conceals_values = conceals;      \
        static auto const& fields()                            \
        {                                                      \
            using S = Type;                                    \
            static auto const list = std::tuple { __VA_ARGS__ }; \
            return list;                                       \
        }                                                      \
    }
#define DOVOZ_RECORD(Type, ...) DOVOZ_RECORD_DECLARATION(Type, false, __VA_ARGS__)
// For a record that holds keys or tokens: its type errors never quote a value.
#define DOVOZ_CONCEALED_RECORD(Type, ...) DOVOZ_RECORD_DECLARATION(Type, true, __VA_ARGS__)

template<typename T>
concept DeclaredRecord = requires {
    { RecordDeclaration<T>::name } -> std::convertible_to<std::string_view>;
    RecordDeclaration<T>::fields();
};

// The wire names of an enum's values: specialise with
//     static constexpr std::string_view name = "ThemePreference";
//     static constexpr std::array values { std::pair { ThemePreference::Dark, std::string_view("dark") }, ... };
template<typename Enum> struct EnumNames;

template<typename T>
concept NamedEnum = std::is_enum_v<T> && requires {
    { EnumNames<T>::name } -> std::convertible_to<std::string_view>;
    EnumNames<T>::values;
};

template<typename Owner, typename Member> struct FieldDeclaration {
    std::string_view key;
    Member Owner::*member;
    // Whether the key may be left out. A stored record keeps keys that later
    // versions added optional, so older files still load.
    bool may_be_absent = false;
    // What an absent key gives; without it, the value the record starts with.
    std::optional<Member> when_absent = {};

    [[nodiscard]] FieldDeclaration optional() const
    {
        auto copy = *this;
        copy.may_be_absent = true;
        return copy;
    }
    [[nodiscard]] FieldDeclaration optional(Member absent) const
    {
        auto copy = optional();
        copy.when_absent = std::move(absent);
        return copy;
    }
};

template<typename Owner, typename Member>
[[nodiscard]] FieldDeclaration<Owner, Member> field(std::string_view key, Member Owner::*member)
{
    return { key, member };
}

// Collects the descriptions of every record and enum a type names, each once,
// for the contract.
class TypeCatalogue {
public:
    // Whether the record is new here; its fields are described only then,
    // which also ends the walk of a record that nests itself.
    bool begin_record(std::string_view name);
    void finish_record(std::string_view name, OrderedJson fields);
    void add_enum(std::string_view name, OrderedJson values);
    // [{"name": ..., "fields": [...]}, ...] in the order first met.
    [[nodiscard]] OrderedJson records() const;
    // [{"name": ..., "values": [...]}, ...].
    [[nodiscard]] OrderedJson enums() const;

private:
    std::vector<std::pair<std::string, OrderedJson>> m_records;
    std::vector<std::pair<std::string, OrderedJson>> m_enums;
};

namespace record_detail {

template<typename T> struct is_optional : std::false_type { };
template<typename T> struct is_optional<std::optional<T>> : std::true_type { };
template<typename T> struct is_vector : std::false_type { };
template<typename T> struct is_vector<std::vector<T>> : std::true_type { };
template<typename T> struct is_string_map : std::false_type { };
template<typename T> struct is_string_map<std::map<std::string, T>> : std::true_type { };

// Whether the JSON form of T is an object or an array.
template<typename T> constexpr bool is_container()
{
    if constexpr (is_optional<T>::value)
        return is_container<typename T::value_type>();
    else
        return is_vector<T>::value || is_string_map<T>::value || DeclaredRecord<T> || std::is_same_v<T, Json>;
}

// "field `key` in Record: " before a field's own error.
[[nodiscard]] Error in_field(std::string_view key, std::string_view record, Error const& inner);
[[nodiscard]] Error in_item(std::size_t index, Error const& inner);
[[nodiscard]] Error in_entry(std::string const& key, Error const& inner);
[[nodiscard]] Error missing_field(std::string_view key, std::string_view record);
// "unknown field `x` in Record", with the nearest declared key when one is close.
[[nodiscard]] Error unknown_field(std::string_view key, std::string_view record, std::vector<std::string_view> const& known);
[[nodiscard]] Error unknown_variant(std::string const& text, std::vector<std::string_view> const& known);

// Appends without looking for the key again: a declaration's keys are
// distinct, and the object is new.
inline void append(OrderedJson& object, std::string_view key, OrderedJson value)
{
    auto& items = static_cast<std::vector<std::pair<std::string const, OrderedJson>>&>(
        object.get_ref<OrderedJson::object_t&>());
    items.emplace_back(std::string(key), std::move(value));
}

} // namespace record_detail

template<typename T> [[nodiscard]] Result<T> read_value(Json const& value, ReadRule rule);
template<typename T> [[nodiscard]] OrderedJson write_value(T const& value);
// The type's description in the contract: {"type": ...} with the record,
// enum, item or value type it names; named records and enums go to the catalogue.
template<typename T> [[nodiscard]] OrderedJson describe_type(TypeCatalogue& catalogue);

// A record whose declaration sets `conceals_values = true` (it holds keys or
// tokens) words its type errors by the value's kind alone, never quoting it.
template<typename Declaration>
concept ConcealsValues = requires { requires Declaration::conceals_values; };

template<typename T> [[nodiscard]] constexpr std::string_view expected_kind()
{
    if constexpr (std::is_same_v<T, std::string> || NamedEnum<T>)
        return "a string";
    else if constexpr (std::is_same_v<T, bool>)
        return "a boolean";
    else if constexpr (std::is_integral_v<T>)
        return "an integer";
    else if constexpr (std::is_floating_point_v<T>)
        return "a number";
    else if constexpr (record_detail::is_optional<T>::value)
        return expected_kind<typename T::value_type>();
    else if constexpr (record_detail::is_vector<T>::value)
        return "a sequence";
    else if constexpr (std::is_same_v<T, Json>)
        return "a JSON value";
    else
        return "a map";
}

// Reads a declared record by its declaration and the rule.
template<DeclaredRecord T> [[nodiscard]] Result<T> read_record(Json const& value, ReadRule rule)
{
    using Declaration = RecordDeclaration<T>;
    constexpr bool conceals = ConcealsValues<Declaration>;
    if (!value.is_object()) {
        if constexpr (conceals)
            return Error("invalid type: " + describe_json_kind(value) + ", expected a map");
        return Error(describe_type_mismatch(value, "a map"));
    }
    auto const& fields = Declaration::fields();
    if (rule == ReadRule::Strict) {
        auto declares = [&](std::string const& key) {
            return std::apply([&](auto const&... each) { return ((each.key == key) || ...); }, fields);
        };
        for (auto const& item : value.items()) {
            if (!declares(item.key())) {
                auto known = std::apply(
                    [](auto const&... each) { return std::vector<std::string_view> { each.key... }; }, fields);
                return record_detail::unknown_field(item.key(), Declaration::name, known);
            }
        }
    }
    T record {};
    std::optional<Error> failure;
    auto read_one = [&](auto const& declared) {
        using Member = std::remove_cvref_t<decltype(record.*(declared.member))>;
        auto found = value.find(declared.key);
        if (found == value.end()) {
            if (!declared.may_be_absent) {
                failure = record_detail::missing_field(declared.key, Declaration::name);
                return false;
            }
            if (declared.when_absent)
                record.*(declared.member) = *declared.when_absent;
            return true;
        }
        auto outcome = read_value<Member>(*found, rule);
        if (outcome.is_error()) {
            auto inner = outcome.release_error();
            // A nested record or list of the right kind says what is wrong
            // inside it by its own rules; anything else is named by kind.
            if constexpr (conceals) {
                bool const nested = found->is_object() || found->is_array();
                if (!nested || !record_detail::is_container<Member>())
                    inner = Error("invalid type: " + describe_json_kind(*found) + ", expected "
                        + std::string(expected_kind<Member>()));
            }
            failure = record_detail::in_field(declared.key, Declaration::name, inner);
            return false;
        }
        record.*(declared.member) = outcome.release_value();
        return true;
    };
    std::apply([&](auto const&... each) { (read_one(each) && ...); }, fields);
    if (failure)
        return *failure;
    return record;
}

template<DeclaredRecord T> [[nodiscard]] OrderedJson write_record(T const& record)
{
    OrderedJson out = OrderedJson::object();
    std::apply(
        [&](auto const&... each) { (record_detail::append(out, each.key, write_value(record.*(each.member))), ...); },
        RecordDeclaration<T>::fields());
    return out;
}

// The writer under the name the rest of the core calls.
template<DeclaredRecord T> [[nodiscard]] OrderedJson to_json(T const& record) { return write_record(record); }

template<typename T> Result<T> read_value(Json const& value, ReadRule rule)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            return Error(describe_type_mismatch(value, "a string"));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            return Error(describe_type_mismatch(value, "a boolean"));
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return json_integer<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number())
            return Error(describe_type_mismatch(value, "a number"));
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (NamedEnum<T>) {
        if (!value.is_string())
            return Error(describe_type_mismatch(value, "a string"));
        auto const& text = value.get_ref<std::string const&>();
        for (auto const& [variant, name] : EnumNames<T>::values)
            if (name == text)
                return variant;
        std::vector<std::string_view> known;
        for (auto const& entry : EnumNames<T>::values)
            known.push_back(entry.second);
        return record_detail::unknown_variant(text, known);
    } else if constexpr (DeclaredRecord<T>) {
        return read_record<T>(value, rule);
    } else if constexpr (record_detail::is_optional<T>::value) {
        if (value.is_null())
            return T {};
        return T { TRY(read_value<typename T::value_type>(value, rule)) };
    } else if constexpr (record_detail::is_vector<T>::value) {
        if (!value.is_array())
            return Error(describe_type_mismatch(value, "a sequence"));
        T out;
        out.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            auto item = read_value<typename T::value_type>(value[index], rule);
            if (item.is_error())
                return record_detail::in_item(index, item.error());
            out.push_back(item.release_value());
        }
        return out;
    } else if constexpr (record_detail::is_string_map<T>::value) {
        if (!value.is_object())
            return Error(describe_type_mismatch(value, "a map"));
        T out;
        for (auto const& item : value.items()) {
            auto entry = read_value<typename T::mapped_type>(item.value(), rule);
            if (entry.is_error())
                return record_detail::in_entry(item.key(), entry.error());
            out.emplace(item.key(), entry.release_value());
        }
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no JSON form is declared for this type");
    }
}

template<typename T> OrderedJson write_value(T const& value)
{
    if constexpr (std::is_same_v<T, Json>) {
        return to_ordered(value);
    } else if constexpr (std::is_same_v<T, OrderedJson>) {
        return value;
    } else if constexpr (NamedEnum<T>) {
        for (auto const& [variant, name] : EnumNames<T>::values)
            if (variant == value)
                return OrderedJson(name);
        return OrderedJson(EnumNames<T>::values.front().second);
    } else if constexpr (DeclaredRecord<T>) {
        return write_record(value);
    } else if constexpr (record_detail::is_optional<T>::value) {
        if (!value)
            return nullptr;
        return write_value(*value);
    } else if constexpr (record_detail::is_vector<T>::value) {
        OrderedJson out = OrderedJson::array();
        auto& items = out.get_ref<OrderedJson::array_t&>();
        items.reserve(value.size());
        for (auto const& item : value)
            items.push_back(write_value(item));
        return out;
    } else if constexpr (record_detail::is_string_map<T>::value) {
        OrderedJson out = OrderedJson::object();
        for (auto const& [key, item] : value)
            record_detail::append(out, key, write_value(item));
        return out;
    } else {
        static_assert(std::is_same_v<T, std::string> || std::is_arithmetic_v<T>,
            "no JSON form is declared for this type");
        return OrderedJson(value);
    }
}

template<typename T> OrderedJson describe_type(TypeCatalogue& catalogue)
{
    OrderedJson out = OrderedJson::object();
    if constexpr (std::is_same_v<T, std::string>) {
        out["type"] = "text";
    } else if constexpr (std::is_same_v<T, bool>) {
        out["type"] = "bool";
    } else if constexpr (std::is_integral_v<T>) {
        out["type"] = "integer";
    } else if constexpr (std::is_floating_point_v<T>) {
        out["type"] = "number";
    } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
        out["type"] = "json";
    } else if constexpr (NamedEnum<T>) {
        out["type"] = "enum";
        out["enum"] = EnumNames<T>::name;
        auto values = OrderedJson::array();
        for (auto const& entry : EnumNames<T>::values)
            values.push_back(entry.second);
        catalogue.add_enum(EnumNames<T>::name, std::move(values));
    } else if constexpr (DeclaredRecord<T>) {
        out["type"] = "record";
        out["record"] = RecordDeclaration<T>::name;
        if (catalogue.begin_record(RecordDeclaration<T>::name)) {
            auto fields = OrderedJson::array();
            auto describe_one = [&](auto const& declared) {
                using Member = std::remove_cvref_t<decltype(std::declval<T const&>().*(declared.member))>;
                OrderedJson entry = OrderedJson::object();
                entry["key"] = declared.key;
                auto const described = describe_type<Member>(catalogue);
                for (auto const& [key, item] : described.items())
                    entry[key] = item;
                entry["optional"] = declared.may_be_absent;
                fields.push_back(std::move(entry));
            };
            std::apply([&](auto const&... each) { (describe_one(each), ...); }, RecordDeclaration<T>::fields());
            catalogue.finish_record(RecordDeclaration<T>::name, std::move(fields));
        }
    } else if constexpr (record_detail::is_optional<T>::value) {
        out = describe_type<typename T::value_type>(catalogue);
        out["nullable"] = true;
    } else if constexpr (record_detail::is_vector<T>::value) {
        out["type"] = "list";
        out["item"] = describe_type<typename T::value_type>(catalogue);
    } else if constexpr (record_detail::is_string_map<T>::value) {
        out["type"] = "map";
        out["value"] = describe_type<typename T::mapped_type>(catalogue);
    } else if constexpr (std::is_void_v<T>) {
        out["type"] = "null";
    } else {
        static_assert(sizeof(T) == 0, "no JSON form is declared for this type");
    }
    return out;
}

// Reads a stored file's record: one JSON object, white space around it
// allowed; duplicate keys and trailing text fail; unknown keys are passed over.
template<DeclaredRecord T> [[nodiscard]] Result<T> read_record_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    return read_record<T>(value, ReadRule::Tolerant);
}

} // namespace dovoz
