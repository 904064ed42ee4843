#include "platform/json.h"
#include "platform/url.h"
#include "support/golden.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

using namespace dovoz;

namespace {

struct SerializationCase {
    char const* input;
    char const* expected;
};

struct ErrorCase {
    char const* input;
    char const* expected_error;
};

struct RelativeCase {
    char const* base;
    char const* input;
    char const* expected;
};

// The scheme an input names itself, lower-cased, read as the parser does
// (leading controls and spaces skipped, tabs and newlines dropped); empty
// for a relative reference.
std::string own_scheme(std::string_view input)
{
    std::string cleaned;
    for (char c : input) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (cleaned.empty() && static_cast<unsigned char>(c) <= 0x20)
            continue;
        cleaned += c;
    }
    std::string scheme;
    for (char c : cleaned) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool allowed = letter || (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (c == ':' && !scheme.empty())
            return scheme;
        if (!allowed)
            return "";
        scheme += static_cast<char>(letter ? (c | 0x20) : c);
    }
    return "";
}

} // namespace

TEST(Url, serialises_normalised_forms)
{
    SerializationCase const cases[] = {
        // Case, default ports, empty paths.
        { "HTTP://LocalHost:11434", "http://localhost:11434/" },
        { "http://localhost:80", "http://localhost/" },
        { "https://example.com:443/x", "https://example.com/x" },
        { "https://example.com:80/", "https://example.com:80/" },
        { "http://example.com:0080/", "http://example.com/" },
        { "http://example.com:/", "http://example.com/" },
        { "https://EXAMPLE.com/A/B?Q=1#F", "https://example.com/A/B?Q=1#F" },
        // Trimming and tab/newline removal.
        { "  \t http://example.com/ \n", "http://example.com/" },
        { "\x01http://example.com/\x1f", "http://example.com/" },
        { "ht\ttp://exa\nmple.com/p\rath", "http://example.com/path" },
        // IPv4 number forms.
        { "http://127.1:11434", "http://127.0.0.1:11434/" },
        { "http://0x7f.0.0.1/", "http://127.0.0.1/" },
        { "http://2130706433/", "http://127.0.0.1/" },
        { "http://0177.0.0.1/", "http://127.0.0.1/" },
        { "http://192.168.1.20:11434/", "http://192.168.1.20:11434/" },
        { "http://1.2.3.4./", "http://1.2.3.4/" },
        { "http://0x/", "http://0.0.0.0/" },
        { "http://foo.0x1g/", "http://foo.0x1g/" },
        // IPv6, compressed and lower-case.
        { "http://[::1]:11434", "http://[::1]:11434/" },
        { "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/" },
        { "http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/" },
        { "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/" },
        { "http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/" },
        // Userinfo.
        { "https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/" },
        { "https://a@b:c@example.com/", "https://a%40b:c@example.com/" },
        { "https://:@example.com/", "https://example.com/" },
        // Backslashes and extra slashes in special URLs.
        { "http:\\\\example.com\\a\\b", "http://example.com/a/b" },
        { "http:example.com/x", "http://example.com/x" },
        { "https:///example.com/", "https://example.com/" },
        // Dot segments.
        { "http://example.com/a/./b/../c", "http://example.com/a/c" },
        { "http://example.com/a/b/..", "http://example.com/a/" },
        { "http://example.com/../../x", "http://example.com/x" },
        { "http://example.com/a/%2e%2E/b/%2e", "http://example.com/b/" },
        { "http://example.com/a/.../b", "http://example.com/a/.../b" },
        // Percent-encoding per component.
        { "http://example.com/a b\"<>`{}^", "http://example.com/a%20b%22%3C%3E%60%7B%7D%5E" },
        { "http://example.com/caf\xc3\xa9?q=caf\xc3\xa9#caf\xc3\xa9",
            "http://example.com/caf%C3%A9?q=caf%C3%A9#caf%C3%A9" },
        { "http://example.com/?a b'\"<>`", "http://example.com/?a%20b%27%22%3C%3E`" },
        { "http://example.com/#a b'\"<>`", "http://example.com/#a%20b'%22%3C%3E%60" },
        { "http://example.com/%41%zz", "http://example.com/%41%zz" },
        { "http://example.com/?", "http://example.com/?" },
        { "http://example.com/#", "http://example.com/#" },
        // Hosts: percent-decoded, then IDNA.
        { "http://ex%61mple.com/", "http://example.com/" },
        { "http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/" },
        { "http://B\xc3\x9c" "CHER.de/", "http://xn--bcher-kva.de/" },
        { "http://b%C3%BCcher.de/", "http://xn--bcher-kva.de/" },
        // Non-special schemes only report what they are.
        { "localhost:11434", "localhost:11434" },
        { "ftp://x", "ftp://x/" },
        { "mailto:someone@example.com", "mailto:someone@example.com" },
        { "custom://Host:99/p?q", "custom://Host:99/p?q" },
    };
    for (auto const& test : cases) {
        auto url = parse_url(test.input);
        ASSERT_TRUE(url.is_ok()) << test.input << ": " << url.error_text();
        EXPECT_EQ(url.value().serialize(), test.expected) << test.input;
        // A serialisation parses back to itself.
        auto again = parse_url(url.value().serialize());
        ASSERT_TRUE(again.is_ok()) << test.expected;
        EXPECT_EQ(again.value().serialize(), test.expected);
    }
}

TEST(Url, refuses_malformed_input_with_short_sentences)
{
    ErrorCase const cases[] = {
        { "", "invalid URL: relative URL without a base" },
        { "   ", "invalid URL: relative URL without a base" },
        { "127.0.0.1:11434", "invalid URL: relative URL without a base" },
        { "/api/tags", "invalid URL: relative URL without a base" },
        { "example.com", "invalid URL: relative URL without a base" },
        { "http://", "invalid URL: empty host" },
        { "http:///", "invalid URL: empty host" },
        { "https://user@/x", "invalid URL: empty host" },
        { "http://:80/", "invalid URL: empty host" },
        { "http://example.com:65536/", "invalid URL: invalid port number" },
        { "http://example.com:8o/", "invalid URL: invalid port number" },
        { "http://example.com:-1/", "invalid URL: invalid port number" },
        { "http://256.0.0.1/", "invalid URL: invalid IPv4 address" },
        { "http://1.2.3.4.5/", "invalid URL: invalid IPv4 address" },
        { "http://4294967296/", "invalid URL: invalid IPv4 address" },
        { "http://09.1/", "invalid URL: invalid IPv4 address" },
        { "http://[::1/", "invalid URL: invalid IPv6 address" },
        { "http://[1:2:3:4:5:6:7:8:9]/", "invalid URL: invalid IPv6 address" },
        { "http://[::1::2]/", "invalid URL: invalid IPv6 address" },
        { "http://[1.2.3.4]/", "invalid URL: invalid IPv6 address" },
        { "http://exa mple.com/", "invalid URL: invalid domain character" },
        { "http://exa%20mple.com/", "invalid URL: invalid domain character" },
        { "http://a<b/", "invalid URL: invalid domain character" },
        { "http://a%25b/", "invalid URL: invalid domain character" },
        { "http://\xff\xfe/", "invalid URL: invalid international domain name" },
    };
    for (auto const& test : cases) {
        auto url = parse_url(test.input);
        ASSERT_TRUE(url.is_error()) << test.input << " parsed as " << url.value().serialize();
        EXPECT_EQ(url.error_text(), test.expected_error) << test.input;
    }
}

TEST(Url, resolves_relative_references_against_a_base)
{
    RelativeCase const cases[] = {
        { "http://a/b/c/d;p?q", "g", "http://a/b/c/g" },
        { "http://a/b/c/d;p?q", "./g", "http://a/b/c/g" },
        { "http://a/b/c/d;p?q", "g/", "http://a/b/c/g/" },
        { "http://a/b/c/d;p?q", "/g", "http://a/g" },
        { "http://a/b/c/d;p?q", "//g", "http://g/" },
        { "http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y" },
        { "http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s" },
        { "http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q" },
        { "http://a/b/c/d;p?q", "../g", "http://a/b/g" },
        { "http://a/b/c/d;p?q", "../../../../g", "http://a/g" },
        { "http://a/b/c/d;p?q", "\\g", "http://a/g" },
        { "http://a/b/c/d;p?q", "http:g", "http://a/b/c/g" },
        { "http://a/b/c/d;p?q", "https:g", "https://g/" },
        { "http://user:pw@a:8080/x", "/y", "http://user:pw@a:8080/y" },
        { "https://mirror.example/models/file", "https://cdn.example/blob?sig=1", "https://cdn.example/blob?sig=1" },
        { "https://mirror.example/models/file", "//CDN.example:443/blob", "https://cdn.example/blob" },
        { "https://mirror.example/a/b", "  /c\n ", "https://mirror.example/c" },
    };
    for (auto const& test : cases) {
        auto base = parse_url(test.base);
        ASSERT_TRUE(base.is_ok()) << test.base;
        auto url = parse_url(test.input, &base.value());
        ASSERT_TRUE(url.is_ok()) << test.input << ": " << url.error_text();
        EXPECT_EQ(url.value().serialize(), test.expected) << test.base << " + " << test.input;
    }

    auto opaque = parse_url("mailto:x@example.com");
    ASSERT_TRUE(opaque.is_ok());
    EXPECT_TRUE(parse_url("other", &opaque.value()).is_error());
}

TEST(Url, exposes_components_origin_and_ports)
{
    auto url = parse_url("HTTPS://u:p@Example.COM:8443/a/b?x=1#frag");
    ASSERT_TRUE(url.is_ok());
    auto const& value = url.value();
    EXPECT_EQ(value.scheme, "https");
    EXPECT_EQ(value.username, "u");
    EXPECT_EQ(value.password, "p");
    EXPECT_EQ(value.host, "example.com");
    EXPECT_EQ(value.port, std::optional<std::uint16_t>(8443));
    EXPECT_EQ(value.path, "/a/b");
    EXPECT_EQ(value.query, std::optional<std::string>("x=1"));
    EXPECT_EQ(value.fragment, std::optional<std::string>("frag"));
    EXPECT_TRUE(value.is_special());
    EXPECT_EQ(value.origin(), "https://example.com:8443");
    EXPECT_EQ(value.serialize_without_fragment(), "https://u:p@example.com:8443/a/b?x=1");

    auto plain = parse_url("http://[::1]").value();
    EXPECT_EQ(plain.host, "[::1]");
    EXPECT_EQ(plain.port, std::nullopt);
    EXPECT_EQ(plain.port_or_default(), std::optional<std::uint16_t>(80));
    EXPECT_EQ(plain.query, std::nullopt);
    EXPECT_EQ(plain.origin(), "http://[::1]");

    // Callers refuse these by scheme or by the missing host.
    auto no_host = parse_url("localhost:11434").value();
    EXPECT_EQ(no_host.scheme, "localhost");
    EXPECT_EQ(no_host.host, "");
    EXPECT_FALSE(no_host.is_special());
    EXPECT_EQ(no_host.origin(), "null");
    EXPECT_EQ(no_host.port_or_default(), std::nullopt);

    auto ftp = parse_url("FTP://Files.Example/x").value();
    EXPECT_EQ(ftp.scheme, "ftp");
    EXPECT_EQ(ftp.host, "files.example");
    EXPECT_EQ(ftp.port_or_default(), std::optional<std::uint16_t>(21));

    EXPECT_EQ(parse_url("file:///etc/passwd").value().scheme, "file");
}

TEST(Url, form_urlencode_uses_plus_for_space_and_the_form_set)
{
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({ { "a", "1" }, { "b", "x y" } }), "a=1&b=x+y");
    EXPECT_EQ(form_urlencode({ { "grant_type", "refresh_token" }, { "refresh_token", "a/b+c=d&e" } }),
        "grant_type=refresh_token&refresh_token=a%2Fb%2Bc%3Dd%26e");
    EXPECT_EQ(form_urlencode({ { "k", "*-._~!'()%" } }), "k=*-._%7E%21%27%28%29%25");
    EXPECT_EQ(form_urlencode({ { "caf\xc3\xa9", "" } }), "caf%C3%A9=");
    EXPECT_EQ(form_urlencode({ { "", "\n" } }), "=%0A");
}

TEST(Url, form_urldecode_reads_pairs_in_order_and_undoes_the_encoding)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_urldecode(""), Pairs {});
    EXPECT_EQ(form_urldecode("&&a=1&&b=x+y&"), (Pairs { { "a", "1" }, { "b", "x y" } }));
    EXPECT_EQ(form_urldecode("code=4%2F0Ab%2Bc%3D&state=s&state=t"),
        (Pairs { { "code", "4/0Ab+c=" }, { "state", "s" }, { "state", "t" } }));
    // A name without "=" has an empty value; only the first "=" splits.
    EXPECT_EQ(form_urldecode("flag&k=a=b"), (Pairs { { "flag", "" }, { "k", "a=b" } }));
    // Broken escapes stay as written; bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(form_urldecode("a=%zz%4&b=%FF"), (Pairs { { "a", "%zz%4" }, { "b", "\xef\xbf\xbd" } }));
    // The round trip holds for what the encoder writes.
    EXPECT_EQ(form_urldecode(form_urlencode({ { "scope", "openid email profile" }, { "x", "*-._~!" } })),
        (Pairs { { "scope", "openid email profile" }, { "x", "*-._~!" } }));
}

// The web-platform-tests URL cases, read in place, for the schemes this
// parser serves: the same URLs parse, to the same serialisation, and the
// same ones fail.
TEST(Url, agrees_with_the_public_url_suite_for_its_schemes)
{
    auto suite = dovoz::testing::peer_suite_path("url/urltestdata.json");
    if (!suite)
        DOVOZ_MISSING_PUBLIC_SUITE("shared/peers/url/urltestdata.json is not beside the project or a folder above it; "
                                   "the public URL suite is not checked");
    auto cases = parse_json_strict(dovoz::testing::read_text(*suite));
    ASSERT_TRUE(cases.is_ok()) << cases.error_text();
    std::set<std::string> const served { "http", "https", "ws", "wss", "ftp" };
    // libidn2 applies IDNA2008's code point rules on top of UTS #46, and they
    // refuse symbols such as U+2603 that browsers let through.
    std::set<std::string> const idna2008_refuses { "ftp://%e2%98%83", "https://%e2%98%83" };

    std::size_t checked = 0;
    for (auto const& item : cases.value()) {
        if (!item.is_object())
            continue; // A comment line.
        auto input = item["input"].get<std::string>();
        std::optional<Url> base;
        if (item["base"].is_string()) {
            auto parsed_base = parse_url(item["base"].get<std::string>());
            if (parsed_base.is_error() || !served.contains(parsed_base.value().scheme))
                continue;
            base = parsed_base.release_value();
        }
        auto scheme = own_scheme(input);
        if (scheme.empty() && base)
            scheme = base->scheme;
        bool const fails = item.contains("failure");
        // With neither a scheme nor a base every parser fails.
        if (!scheme.empty() && !served.contains(scheme))
            continue;
        if (!fails) {
            auto protocol = item["protocol"].get<std::string>();
            if (!served.contains(protocol.substr(0, protocol.size() - 1)))
                continue;
        }

        if (idna2008_refuses.contains(input))
            continue;
        auto parsed = parse_url(input, base ? &*base : nullptr);
        ++checked;
        if (fails) {
            EXPECT_TRUE(parsed.is_error()) << "accepted " << input << " as " << parsed.value().serialize();
            continue;
        }
        if (parsed.is_error()) {
            ADD_FAILURE() << input << ": " << parsed.error_text();
            continue;
        }
        EXPECT_EQ(parsed.value().serialize(), item["href"].get<std::string>()) << input;
        if (item.contains("origin")) {
            EXPECT_EQ(parsed.value().origin(), item["origin"].get<std::string>()) << input;
        }
    }
    EXPECT_GT(checked, 300u);
}
