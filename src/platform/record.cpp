/*
 * Words the errors of reading a record and gathers the type descriptions of the contract. The
 * readers in the header build an error where a value fails, and each enclosing field, item or map
 * entry puts its own place in front, so the finished message leads from the outermost record
 * inwards. For the catalogue, describe_type calls begin_record, walks the fields, then calls
 * finish_record; enums go in with a single call.
 */
#include "platform/record.h"

#include "platform/ascii.h"

#include <algorithm>

namespace dovoz {

namespace {

// Edits (insert, delete, replace) from one key to another; both come folded.
std::size_t edit_distance(std::string_view from, std::string_view to)
{
    // One row stands in for the whole table: after round i, row[j] is the distance from the first
    // i characters of `from` to the first j of `to`.
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            std::size_t above = row[j];
            std::size_t cost = from[i - 1] == to[j - 1] ? 0 : 1;
            // Here row[j] still belongs to the previous round and row[j - 1] already to this one;
            // `diagonal` keeps the previous round's row[j - 1], which has been overwritten.
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + cost });
            diagonal = above;
        }
    }
    return row[to.size()];
}

// Keys compared without case and without the underscores that separate
// words, so "onboardingCompleted" meets "onboarding_completed".
std::string squeezed(std::string_view key)
{
    std::string out;
    for (char c : key)
        if (c != '_' && c != '-')
            out.push_back(ascii_lower(c));
    return out;
}

// Gives the closest declared key as it is spelled in the declaration, or an empty string when none
// is close. "retention_day" squeezes to 12 characters, so up to 4 edits pass, and "retention_days"
// is 1 away.
std::string nearest(std::string_view key, std::vector<std::string_view> const& known)
{
    std::string_view best;
    std::size_t best_distance = 0;
    auto squeezed_key = squeezed(key);
    for (auto candidate : known) {
        auto distance = edit_distance(squeezed_key, squeezed(candidate));
        // The strict comparison keeps the earliest declared key on a tie.
        if (best.empty() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // A third of the key's length, at least one edit: near enough to be a slip.
    if (best.empty() || best_distance > std::max<std::size_t>(1, squeezed_key.size() / 3))
        return {};
    return std::string(best);
}

} // namespace

bool TypeCatalogue::begin_record(std::string_view name)
{
    for (auto const& [known, fields] : m_records)
        if (known == name)
            return false;
    // The null holds the place while the fields are walked: a record met again inside itself is
    // found here, and an outer record comes before those it nests.
    m_records.emplace_back(std::string(name), nullptr);
    return true;
}

void TypeCatalogue::finish_record(std::string_view name, OrderedJson fields)
{
    // Searched again by name, since nested records added during the walk may have moved the
    // vector's elements.
    for (auto& [known, slot] : m_records)
        if (known == name)
            slot = std::move(fields);
}

void TypeCatalogue::add_enum(std::string_view name, OrderedJson values)
{
    for (auto const& [known, slot] : m_enums)
        if (known == name)
            return;
    m_enums.emplace_back(std::string(name), std::move(values));
}

OrderedJson TypeCatalogue::records() const
{
    auto out = OrderedJson::array();
    for (auto const& [name, fields] : m_records)
        out.push_back(OrderedJson { { "name", name }, { "fields", fields } });
    return out;
}

OrderedJson TypeCatalogue::enums() const
{
    auto out = OrderedJson::array();
    for (auto const& [name, values] : m_enums)
        out.push_back(OrderedJson { { "name", name }, { "values", values } });
    return out;
}

namespace record_detail {

Error in_field(std::string_view key, std::string_view record, Error const& inner)
{
    return Error("field `" + std::string(key) + "` in " + std::string(record) + ": " + inner.message);
}

Error in_item(std::size_t index, Error const& inner)
{
    // Counted from zero: the third element is "item 2".
    return Error("item " + std::to_string(index) + ": " + inner.message);
}

Error in_entry(std::string const& key, Error const& inner)
{
    return Error("entry `" + key + "`: " + inner.message);
}

Error missing_field(std::string_view key, std::string_view record)
{
    return Error("missing field `" + std::string(key) + "` in " + std::string(record));
}

Error unknown_field(std::string_view key, std::string_view record, std::vector<std::string_view> const& known)
{
    auto text = "unknown field `" + std::string(key) + "` in " + std::string(record);
    if (auto suggestion = nearest(key, known); !suggestion.empty())
        text += " (did you mean `" + suggestion + "`?)";
    return Error(std::move(text));
}

Error unknown_variant(std::string const& text, std::vector<std::string_view> const& known)
{
    std::string list;
    for (auto name : known) {
        if (!list.empty())
            list += ", ";
        list += "`" + std::string(name) + "`";
    }
    return Error("unknown variant `" + text + "`, expected one of " + list);
}

} // namespace record_detail

} // namespace dovoz
