#pragma once
// A WHATWG URL parser for the schemes the app talks to (http, https; ws, wss
// and ftp follow the same rules) and the application/x-www-form-urlencoded
// serializer. Other schemes are parsed just far enough to report the scheme,
// so callers can refuse them with their own words. Pure; any thread.

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovoz {

struct Url {
    // Lower-case, without the ":".
    std::string scheme;
    // Percent-encoded, as serialised.
    std::string username;
    std::string password;
    // Serialised host: a lower-case (A-label) domain, a dotted IPv4 address
    // or a bracketed, compressed IPv6 address. Empty when there is none.
    std::string host;
    // Absent when not given or when it is the scheme's default.
    std::optional<std::uint16_t> port;
    // Percent-encoded; "/" at least for special schemes.
    std::string path;
    // Percent-encoded, without the "?" / "#".
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    // False for URLs such as "localhost:11434" or "mailto:x", which have no
    // "//" authority at all. Always true for special schemes.
    bool has_authority = false;

    [[nodiscard]] std::string serialize() const;
    // The serialisation without the fragment, which is never sent on the wire.
    [[nodiscard]] std::string serialize_without_fragment() const;
    // "scheme://host[:port]" for special schemes, "null" otherwise.
    [[nodiscard]] std::string origin() const;
    // ftp, file, http, https, ws, wss.
    [[nodiscard]] bool is_special() const;
    // The explicit port, else the scheme's default, else nothing.
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;
    // True for the opaque path of a URL without authority ("localhost:11434").
    [[nodiscard]] bool has_opaque_path() const;

    bool operator==(Url const&) const = default;
};

// Parses input, relative to base when one is given (a redirect's Location).
// Errors are short sentences such as "invalid URL: relative URL without a
// base". Leading and trailing C0 controls and spaces are trimmed and tabs and
// newlines dropped anywhere, as browsers do. Hosts with non-ASCII letters are
// converted to A-labels (IDNA, non-transitional) with libidn2.
[[nodiscard]] Result<Url> parse_url(std::string_view input, Url const* base = nullptr);

// The application/x-www-form-urlencoded serialisation of name/value pairs:
// "a=1&b=x+y", bytes outside [A-Za-z0-9*-._] percent-encoded.
[[nodiscard]] std::string form_urlencode(std::vector<std::pair<std::string, std::string>> const& pairs);

// The application/x-www-form-urlencoded parser: the name/value pairs of a
// query or form body in order, empty pieces skipped, "+" read as a space,
// percent escapes decoded and invalid UTF-8 replaced.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input);

} // namespace dovoz
