/*
 * Compares host texts as plain strings, without parsing or lookup, each wider test building on the
 * narrower one.
 */
#include "platform/loopback.h"

namespace dovoz {

bool is_loopback_name_except_ipv6(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

bool is_loopback_name(std::string_view host)
{
    return is_loopback_name_except_ipv6(host) || host == "::1" || host == "[::1]";
}

bool is_any_loopback_host(std::string_view host)
{
    if (is_loopback_name(host))
        return true;
    // ".localhost" is 10 bytes long, so something must stand before it.
    if (host.size() > 10 && host.ends_with(".localhost"))
        return true;
    // The character check keeps out names such as 127.example.com.
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

} // namespace dovoz
