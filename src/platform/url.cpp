/*
 * Parses URL text into a Url along the lines of the WHATWG URL rules, writes it back as text, and
 * converts form data to and from name and value pairs. parse_url trims the input, looks for a
 * scheme and hands the rest to parse_authority, parse_relative or its own code for file URLs and
 * URLs without an authority. Components are stored in the form they are written out in, so
 * serialize only joins them. The scheme has to be set first, because is_special decides on
 * backslashes, host rules and the encode set of the query. Failures travel up as Result errors.
 */
#include "platform/url.h"

#include "platform/ascii.h"
#include "platform/hex_digit.h"
#include "platform/utf8_text.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace dovoz {

namespace {

// The WHATWG percent-encode sets, each a superset of the one before.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    Form,
};

bool in_encode_set(unsigned char c, EncodeSet set)
{
    // Control bytes, 0x7F and everything from 0x80 up are escaped whatever the set, so the lists
    // below name only printable ASCII. Other characters are escaped byte by byte: U+00E9 in UTF-8
    // becomes %C3%A9.
    if (c < 0x20 || c > 0x7e)
        return true;
    auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return in(" \"<>`");
    case EncodeSet::Query:
        return in(" \"#<>");
    case EncodeSet::SpecialQuery:
        return in(" \"#<>'");
    case EncodeSet::Path:
        return in(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
        return in(" \"#<>?^`{}/:;=@[\\]|");
    // From this set on "%" itself is escaped, so the input is taken as raw data: "50%" becomes
    // "50%25". The sets above leave "%" alone, which keeps an escape already present in a URL from
    // being encoded twice.
    case EncodeSet::Component:
        return in(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::Form:
        return in(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

void percent_encode_into(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus = false)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        // Tested before the set, since Form also holds the space and would turn it into %20.
        if (space_as_plus && c == ' ') {
            out += '+';
        } else if (in_encode_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view input, EncodeSet set)
{
    std::string out;
    percent_encode_into(out, input, set);
    return out;
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // An escape needs two hex digits after the "%". Anything else is copied as it stands, so
        // "%4" and "%zz" come out unchanged while "%41" gives "A". The result is a string of raw
        // bytes and need not be valid UTF-8.
        if (input[i] == '%' && i + 2 < input.size()) {
            int high = hex_digit_value(input[i + 1]);
            int low = hex_digit_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += input[i];
    }
    return out;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    // Reached by "file" as well, a special scheme that has no default port.
    return std::nullopt;
}

Error invalid(std::string_view what) { return Error("invalid URL: " + std::string(what)); }

// Hosts ------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Adds "%" to the host rules because domains are checked after decoding: a "%" still there came
// from a malformed escape or from "%25".
bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// Reads the text between the brackets into eight 16-bit pieces. Pieces are filled from the left as
// they are read; those that follow a "::" are moved to the right end only once the whole input has
// been used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    // Gives -1 past the end, so the code below can look ahead without checking the length. Bytes
    // go through unsigned char so that 0xFF stays 255 and is not taken for the end.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        // The "::" takes up one piece of its own, left at zero, and compress marks the piece after
        // it. A compress other than -1 also shows that a "::" was seen, so a second one is
        // refused.
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(pointer) != -1 && hex_digit_value(static_cast<char>(at(pointer))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        // A "." means that the digits just read began an embedded IPv4 address, so the pointer
        // goes back to read them again as decimal. The address fills two pieces, which is why
        // piece_index may be at most 6.
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            pointer -= static_cast<std::size_t>(length);
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    int number = at(pointer) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two numbers share one piece, the first becoming its high byte: "1.2" gives 1 *
                // 0x100 + 2 = 0x0102. The piece index therefore moves on only after the second and
                // fourth numbers.
                address[static_cast<std::size_t>(piece_index)]
                    = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // Refuses a single ":" at the end, as in "1:2:". In "1::" the second colon is still
            // ahead at this point, so that form gets through.
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first. For "::1:2" the pieces
        // start as 0, 1, 2 with compress 1 and piece_index 3, so swaps is 2: piece 2 trades places
        // with piece 7, then piece 1 with piece 6.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // Compress the first longest run of two or more zero pieces.
    int compress = -1;
    // Starting at 1 keeps a lone zero from being shortened, and the strict comparison below keeps
    // the first of two equal runs: 1:0:0:2:0:0:3:4 is written as 1::2:0:0:3:4.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && address[static_cast<std::size_t>(i)] == 0)
            ++i;
        if (i - start > best_length) {
            best_length = i - start;
            compress = start;
        }
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        auto piece = address[static_cast<std::size_t>(i)];
        if (ignore_zero && piece == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // A piece before the run has already written its own ":", so one more completes the
            // "::"; a run at the very start has to write both.
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%x", piece);
        out += buffer;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hex
// with "0x". Values are capped so that overflow still reads as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // For a bare "0x" no digits are left by now, and the part counts as 0.
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_digit_value(c);
        // The radix test also settles octal input: "010" is 8, while "08" is refused.
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap lies above 2^32, the largest limit parse_ipv4 compares with, and is small enough
        // that the next multiplication by 16 still fits in 64 bits.
        if (value > (std::uint64_t { 1 } << 40))
            value = std::uint64_t { 1 } << 40;
    }
    return value;
}

// Returns at least one part, an empty one for empty input, so callers may use back() unchecked.
// The parts are views into input and must not outlive it. "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_labels(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// Looks only at the last label, after dropping the empty one that a trailing dot leaves. "foo.1"
// and "a.0x" both count, so parse_special_host then demands a complete IPv4 address and refuses
// them instead of keeping them as names.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_labels(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2)) {
            if (hex_digit_value(c) < 0)
                return false;
        }
        return true;
    }
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_labels(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    std::uint64_t limit = std::uint64_t { 1 } << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "."
        + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

Result<std::string> domain_to_ascii(std::string const& domain)
{
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // An ASCII name, "xn--" labels included, skips the library and is only lower-cased.
    if (ascii)
        return ascii_lower(domain);
    // UTS #46 processing, non-transitional and without the STD3 rules, which
    // is what browsers apply to a host written in Unicode.
    char* converted = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<std::uint8_t const*>(domain.c_str()),
        reinterpret_cast<std::uint8_t**>(&converted), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !converted) {
        idn2_free(converted);
        return invalid("invalid international domain name");
    }
    std::string result(converted);
    // The library allocated this buffer, so it is released with idn2_free, here once its text has
    // been copied.
    idn2_free(converted);
    return ascii_lower(result);
}

// "[...]": the address between the brackets, serialised.
Result<std::string> parse_bracketed_ipv6(std::string_view input)
{
    if (input.size() < 2 || input.back() != ']')
        return invalid("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
        return invalid("invalid IPv6 address");
    return serialize_ipv6(*address);
}

Result<std::string> parse_special_host(std::string_view input)
{
    if (!input.empty() && input.front() == '[')
        return parse_bracketed_ipv6(input);
    // The order of steps matters. Escapes are decoded first so that the conversion sees the real
    // characters, and forbidden characters are looked for in the final ASCII form. "a%2Fb" is
    // therefore refused for the "/" it decodes to.
    auto domain = percent_decode(input);
    auto ascii = TRY(domain_to_ascii(domain));
    if (ascii.empty())
        return invalid("empty host");
    for (char c : ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return invalid("invalid domain character");
    }
    if (ends_in_a_number(ascii)) {
        auto address = parse_ipv4(ascii);
        if (!address)
            return invalid("invalid IPv4 address");
        return *address;
    }
    return ascii;
}

// The host of a non-special scheme is neither decoded nor lower-cased, and numbers are not read as
// IPv4. Empty input gives an empty host; the caller decides whether that is acceptable.
Result<std::string> parse_opaque_host(std::string_view input)
{
    if (!input.empty() && input.front() == '[')
        return parse_bracketed_ipv6(input);
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return invalid("invalid domain character");
    }
    return percent_encode(input, EncodeSet::C0Control);
}

// Paths ------------------------------------------------------------------

bool is_single_dot(std::string_view segment)
{
    return segment == "." || ascii_lower(segment) == "%2e";
}

// Escaped dots count too. They are still visible here because append_path encodes a segment before
// testing it, and the Path set leaves an existing "%2e" as it is.
bool is_double_dot(std::string_view segment)
{
    auto lower = ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The reverse of join_segments: "/a/b/" gives "a", "b" and "", and joining them restores the
// trailing slash. A path that is empty or does not start with "/" has no segments.
std::vector<std::string> path_segments(Url const& url)
{
    std::vector<std::string> segments;
    if (url.path.empty() || url.path.front() != '/')
        return segments;
    std::size_t start = 1;
    while (true) {
        auto slash = url.path.find('/', start);
        if (slash == std::string::npos) {
            segments.push_back(url.path.substr(start));
            break;
        }
        segments.push_back(url.path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

std::string join_segments(std::vector<std::string> const& segments)
{
    std::string out;
    for (auto const& segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

// The path state: input holds the path after its leading slash (or a
// relative path), up to but not including any "?" or "#".
void append_path(std::vector<std::string>& segments, std::string_view input, bool special)
{
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\'))
            ++end;
        bool at_end = end >= input.size();
        auto buffer = percent_encode(input.substr(start, end - start), EncodeSet::Path);
        if (is_double_dot(buffer)) {
            // At the root there is nothing to remove, so extra ".." segments have no effect. A dot
            // segment at the end leaves an empty segment to keep the trailing slash: "a/b/.." ends
            // as "a" and "", which joins to "/a/".
            if (!segments.empty())
                segments.pop_back();
            if (at_end)
                segments.emplace_back();
        } else if (is_single_dot(buffer)) {
            if (at_end)
                segments.emplace_back();
        } else {
            segments.push_back(std::move(buffer));
        }
        if (at_end)
            break;
        start = end + 1;
    }
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Splits "path?query#fragment" and fills the query and fragment.
std::string_view take_query_and_fragment(Url& url, std::string_view rest)
{
    // The fragment is cut off first because a "?" after the "#" belongs to it: "p#a?b" has no
    // query. A bare "p?" stores an empty query, which is not the same as none and is written back
    // with its "?".
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = percent_encode(
            rest.substr(question + 1), url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    }
    return rest;
}

// Everything after the authority: an absolute path (or nothing), query,
// fragment.
void parse_after_authority(Url& url, std::string_view rest)
{
    bool special = url.is_special();
    auto path = take_query_and_fragment(url, rest);
    std::vector<std::string> segments;
    if (!path.empty()) {
        // The authority ended at a slash, so the path starts with one.
        append_path(segments, path.substr(1), special);
    } else if (special) {
        segments.emplace_back();
    }
    url.path = join_segments(segments);
}

// The authority state, from just after "//" (and any further slashes for
// special schemes) to the end of the input.
Result<void> parse_authority(Url& url, std::string_view input)
{
    bool special = url.is_special();
    std::size_t end = 0;
    while (end < input.size() && input[end] != '/' && input[end] != '?' && input[end] != '#'
        && !(special && input[end] == '\\'))
        ++end;
    auto authority = input.substr(0, end);
    auto rest = input.substr(end);

    // The last "@" ends the user info, so earlier ones belong to it: "a@b@h" gives the user name
    // "a%40b" and the host "h". Within the user info the first ":" starts the password, and later
    // ones are escaped as part of it.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty())
            return invalid("empty host");
    }

    // The port separator is the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    auto host_text = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        auto port_text = authority.substr(colon + 1);
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                if (!is_ascii_digit(c))
                    return invalid("invalid port number");
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so a long run of digits is refused before the 32-bit
                // value can overflow.
                if (port > 65535)
                    return invalid("invalid port number");
            }
            if (default_port(url.scheme) != static_cast<std::uint16_t>(port))
                url.port = static_cast<std::uint16_t>(port);
        }
    }
    if (special) {
        if (host_text.empty())
            return invalid("empty host");
        url.host = TRY(parse_special_host(host_text));
    } else {
        url.host = TRY(parse_opaque_host(host_text));
        if (url.host.empty() && (at != std::string_view::npos || colon != std::string_view::npos))
            return invalid("empty host");
    }
    url.has_authority = true;
    parse_after_authority(url, rest);
    return {};
}

// A reference without a scheme of its own (or with the base's special
// scheme and no authority), resolved against base.
Result<Url> parse_relative(std::string_view input, Url const& base)
{
    Url url;
    url.scheme = base.scheme;
    bool special = url.is_special();

    // An opaque path has no segments to resolve against, so the one reference accepted is a new
    // fragment; everything else is copied from base.
    if (base.has_opaque_path()) {
        if (input.empty() || input.front() != '#')
            return invalid("relative URL with a cannot-be-a-base base");
        url = base;
        url.fragment = percent_encode(input.substr(1), EncodeSet::Fragment);
        return url;
    }

    if (!input.empty() && is_slash(input[0], special)) {
        if (input.size() >= 2 && is_slash(input[1], special)) {
            // A scheme-relative reference: "//host/path".
            std::size_t skip = 2;
            // Special schemes ignore further slashes, so "///h/p" still names the host h. For
            // other schemes the third slash ends an empty host and starts the path.
            while (special && skip < input.size() && is_slash(input[skip], true))
                ++skip;
            TRY(parse_authority(url, input.substr(skip)));
            return url;
        }
        url.username = base.username;
        url.password = base.password;
        url.host = base.host;
        url.port = base.port;
        url.has_authority = base.has_authority;
        // The reference starts with a slash, so the remaining path does too and substr(1) is
        // valid. The authority comes from base, while its path, query and fragment are dropped.
        auto path = take_query_and_fragment(url, input);
        std::vector<std::string> segments;
        append_path(segments, path.substr(1), special);
        url.path = join_segments(segments);
        return url;
    }

    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
    url.has_authority = base.has_authority;
    // An empty reference means base without its fragment.
    if (input.empty()) {
        url.path = base.path;
        url.query = base.query;
        return url;
    }
    if (input.front() == '?') {
        url.path = base.path;
        take_query_and_fragment(url, input);
        return url;
    }
    if (input.front() == '#') {
        url.path = base.path;
        url.query = base.query;
        url.fragment = percent_encode(input.substr(1), EncodeSet::Fragment);
        return url;
    }
    auto segments = path_segments(base);
    // Drops what follows the last slash of base: "c" against "/a/b" gives "/a/c", and against
    // "/a/b/" gives "/a/b/c", since there the dropped segment is the empty one.
    if (!segments.empty())
        segments.pop_back();
    auto path = take_query_and_fragment(url, input);
    append_path(segments, path, special);
    url.path = join_segments(segments);
    return url;
}

// Removes control characters and spaces at both ends, but inside the text only tabs and line
// breaks. An inner space stays, to be escaped in a path or refused in a host.
std::string trim_and_strip(std::string_view input)
{
    std::size_t start = 0;
    std::size_t end = input.size();
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20)
        ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r')
            out += input[i];
    }
    return out;
}

} // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// True for a form such as "mailto:a", where the text after the scheme is neither an authority nor
// a path with a leading slash. parse_relative must test this before it splits the path of base.
bool Url::has_opaque_path() const { return !has_authority && (path.empty() || path.front() != '/'); }

std::optional<std::uint16_t> Url::port_or_default() const
{
    if (port)
        return port;
    return default_port(scheme);
}

std::string Url::serialize_without_fragment() const
{
    std::string out = scheme + ":";
    if (has_authority) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        // Keeps "x:/.//p" from reading back as an authority.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    return out;
}

std::string Url::serialize() const
{
    auto out = serialize_without_fragment();
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::origin() const
{
    // URLs without a usable origin all give the same text "null", so two equal results of this
    // kind do not mean a shared origin.
    if (scheme == "file" || !is_special() || !has_authority)
        return "null";
    auto out = scheme + "://" + host;
    if (port)
        out += ":" + std::to_string(*port);
    return out;
}

Result<Url> parse_url(std::string_view raw_input, Url const* base)
{
    auto text = trim_and_strip(raw_input);
    // A view into text, as are the pieces cut from it below, so text has to live until parsing
    // ends. The Url receives copies.
    std::string_view input = text;

    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = std::string_view::npos;
    if (!input.empty() && is_ascii_alpha(input[0])) {
        std::size_t i = 1;
        while (i < input.size() && (is_ascii_alphanumeric(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
            ++i;
        // The ":" must directly follow the scheme characters. In "a/b:c" the scan stops at the
        // "/", so the input is a relative reference.
        if (i < input.size() && input[i] == ':')
            colon = i;
    }
    if (colon == std::string_view::npos) {
        if (!base)
            return invalid("relative URL without a base");
        return parse_relative(input, *base);
    }

    Url url;
    url.scheme = ascii_lower(input.substr(0, colon));
    auto rest = input.substr(colon + 1);

    if (url.scheme == "file") {
        // Only the scheme matters to callers: keep a simple host and path.
        url.has_authority = true;
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            auto end = rest.find_first_of("/\\?#");
            url.host = TRY(parse_opaque_host(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end);
        }
        auto path = take_query_and_fragment(url, rest);
        if (!path.empty() && is_slash(path.front(), true))
            path.remove_prefix(1);
        std::vector<std::string> segments;
        append_path(segments, path, true);
        url.path = join_segments(segments);
        return url;
    }

    if (url.is_special()) {
        bool authority_follows = rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true);
        // "http:p" is relative to a base that is also http. Without such a base the slashes are
        // optional and the same text names the host p.
        if (base && base->scheme == url.scheme && !authority_follows)
            return parse_relative(rest, *base);
        while (!rest.empty() && is_slash(rest.front(), true))
            rest.remove_prefix(1);
        TRY(parse_authority(url, rest));
        return url;
    }

    if (rest.starts_with("//")) {
        TRY(parse_authority(url, rest.substr(2)));
        return url;
    }
    auto path = take_query_and_fragment(url, rest);
    // Without an authority, a leading slash still gives a path made of segments, with dots
    // resolved. Otherwise the path is opaque: "mailto:a/../b" keeps its dots, and C0Control
    // escapes only control and non-ASCII bytes.
    if (!path.empty() && path.front() == '/') {
        std::vector<std::string> segments;
        append_path(segments, path.substr(1), false);
        url.path = join_segments(segments);
    } else {
        url.path = percent_encode(path, EncodeSet::C0Control);
    }
    return url;
}

std::string form_urlencode(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        // Works as a test for the first pair because even an empty name and value write "=".
        if (!out.empty())
            out += '&';
        percent_encode_into(out, name, EncodeSet::Form, true);
        out += '=';
        percent_encode_into(out, value, EncodeSet::Form, true);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input)
{
    auto decode = [](std::string_view text) {
        std::string spaced(text);
        // Must happen before percent-decoding, so that "%2B" ends up as a real "+" and not as a
        // space.
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        return replace_invalid_utf8_subparts(percent_decode(spaced));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The last piece sets end to input.size(), which moves start past it and ends the loop. Empty
    // pieces, as in "a=1&&b", are skipped, and "b" without "=" is kept with an empty value.
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        auto piece = input.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
            // Splitting before decoding keeps an escaped "&" or "=" inside its name or value.
            auto equals = piece.find('=');
            auto name = piece.substr(0, equals);
            auto value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

} // namespace dovoz
