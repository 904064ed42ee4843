#pragma once
// The contract between the interface and the core, as the command table
// holds it: every command with its kind, whether it needs the state or may
// take long, the events it sends and its arguments (key, type, whether
// optional, the largest value), and every event with the commands that send
// it. The harness writes it to a file at build time; the interface's command
// layer is checked against that file. Any thread.

#include "platform/json.h"

namespace dovoz {

[[nodiscard]] OrderedJson command_contract();

} // namespace dovoz
