#include "app/command_contract.h"

#include "app/commands.h"
#include "platform/event_names.h"

#include <algorithm>

namespace dovoz {

namespace {

char const* type_name(ArgType type)
{
    switch (type) {
    case ArgType::Text:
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
    return "json";
}

OrderedJson to_contract(ArgSpec const& arg)
{
    OrderedJson out;
    out["key"] = arg.key;
    out["type"] = type_name(arg.type);
    if (arg.type == ArgType::Record)
        out["record"] = arg.record_name;
    out["optional"] = arg.optional();
    if (auto limit = largest_value(arg))
        out["maxBytes"] = limit;
    return out;
}

OrderedJson to_contract(CommandSpec const& spec)
{
    OrderedJson out;
    out["name"] = spec.name;
    out["kind"] = spec.kind == CommandKind::Main ? "main" : "task";
    out["needsState"] = spec.needs_state;
    out["mayBeLong"] = spec.may_be_long;
    out["sends"] = OrderedJson::array();
    for (auto event : spec.sends)
        out["sends"].push_back(event);
    out["args"] = OrderedJson::array();
    for (auto const& arg : spec.args)
        out["args"].push_back(to_contract(arg));
    return out;
}

} // namespace

OrderedJson command_contract()
{
    OrderedJson contract;
    contract["commands"] = OrderedJson::array();
    for (auto const& spec : command_table())
        contract["commands"].push_back(to_contract(spec));
    contract["events"] = OrderedJson::array();
    for (auto event : event_names::all) {
        OrderedJson entry;
        entry["name"] = event;
        entry["sentFrom"] = OrderedJson::array();
        for (auto const& spec : command_table())
            if (std::ranges::find(spec.sends, event) != spec.sends.end())
                entry["sentFrom"].push_back(spec.name);
        contract["events"].push_back(std::move(entry));
    }
    return contract;
}

} // namespace dovoz
