#pragma once
// The one home of the loopback rule: which host texts name this machine.
// There are three meanings, each a superset of the one before, so a rule
// that keeps a request on this machine never disagrees with the proxy
// bypass that must carry it there. Hosts are compared as given, exactly:
// the URL parser already lower-cases special-scheme hosts and brackets IPv6
// ones; a caller whose rule ignores case lower-cases first. Pure; any thread.

#include <string_view>

namespace dovoz {

// "localhost" or "127.0.0.1": loopback without the IPv6 forms.
[[nodiscard]] bool is_loopback_name_except_ipv6(std::string_view host);

// The four loopback names: "localhost", "127.0.0.1", "::1" and "[::1]".
// Nothing else counts: not 127.0.0.2, not 0.0.0.0, not a name that merely
// resolves to this machine.
[[nodiscard]] bool is_loopback_name(std::string_view host);

// Every host that reaches this machine without a lookup: the loopback names,
// any dotted 127.x address and names under ".localhost".
[[nodiscard]] bool is_any_loopback_host(std::string_view host);

} // namespace dovoz
