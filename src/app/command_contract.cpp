/*
 * Turns the command table into one JSON document. Commands are described first, then events, and
 * both passes hand the same type catalogue to the describe functions; its records and enums are
 * written last. The output follows table order, so moving a row changes the document.
 */
#include "app/command_contract.h"

#include "app/commands.h"

#include <algorithm>

namespace dovoz {

namespace {

char const* type_name(ArgType type)
{
    switch (type) {
    case ArgType::Text:
    // Optional and required texts share a name here; the separate "optional" key tells them apart.
    case ArgType::OptionalText:
        return "text";
    case ArgType::Bool:
    case ArgType::OptionalBool:
        return "bool";
    case ArgType::AnyJson:
        return "json";
    case ArgType::Record:
        return "record";
    }
    // Reached only by a value outside the enumerators.
    return "json";
}

// The record's own description in place of the bare "record": a named
// record, or a list of them.
void describe_record_arg(OrderedJson& out, ArgSpec const& arg, TypeCatalogue& catalogue)
{
    if (!arg.describe_record)
        return;
    auto const described = arg.describe_record(catalogue);
    // Overwrites the bare "type" when the description has that key, so this must run after the
    // type is set.
    for (auto const& [key, value] : described.items())
        out[key] = value;
}

OrderedJson to_contract(ArgSpec const& arg, TypeCatalogue& catalogue)
{
    OrderedJson out;
    out["key"] = arg.key;
    out["type"] = type_name(arg.type);
    if (arg.type == ArgType::Record)
        describe_record_arg(out, arg, catalogue);
    out["optional"] = arg.optional();
    // A bool's limit is 0, so it gets no "maxBytes"; a plain text argument gets 4096.
    if (auto limit = largest_value(arg))
        out["maxBytes"] = limit;
    return out;
}

OrderedJson to_contract(CommandSpec const& spec, TypeCatalogue& catalogue)
{
    OrderedJson out;
    out["name"] = spec.name;
    out["kind"] = spec.kind == CommandKind::Main ? "main" : "task";
    out["needsState"] = spec.needs_state;
    out["mayBeLong"] = spec.may_be_long;
    out["sends"] = OrderedJson::array();
    for (auto const& event : spec.sends)
        out["sends"].push_back(event.name);
    out["args"] = OrderedJson::array();
    for (auto const& arg : spec.args)
        out["args"].push_back(to_contract(arg, catalogue));
    // A row without a handler is described as answering null.
    out["answer"] = spec.handler.describe ? spec.handler.describe(catalogue) : OrderedJson { { "type", "null" } };
    return out;
}

} // namespace

OrderedJson command_contract()
{
    TypeCatalogue catalogue;
    OrderedJson contract;
    contract["commands"] = OrderedJson::array();
    for (auto const& spec : command_table())
        contract["commands"].push_back(to_contract(spec, catalogue));

    // Each event once, in the order the table first names it, with its
    // payload and every command whose row declares it.
    contract["events"] = OrderedJson::array();
    std::vector<std::string_view> seen;
    for (auto const& spec : command_table()) {
        for (auto const& event : spec.sends) {
            if (std::ranges::find(seen, event.name) != seen.end())
                continue;
            seen.push_back(event.name);
            OrderedJson entry;
            entry["name"] = event.name;
            // ollama_install_progress_event is declared by two rows: the first creates this entry,
            // the second is skipped above, and "sentFrom" lists both.
            entry["payload"] = event.describe_payload(catalogue);
            entry["sentFrom"] = OrderedJson::array();
            for (auto const& sender : command_table())
                for (auto const& declared : sender.sends)
                    if (declared.name == event.name)
                        entry["sentFrom"].push_back(sender.name);
            contract["events"].push_back(std::move(entry));
        }
    }
    // Read only now, after the describe calls that were given the catalogue have run.
    contract["records"] = catalogue.records();
    contract["enums"] = catalogue.enums();
    return contract;
}

} // namespace dovoz
