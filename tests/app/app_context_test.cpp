/*
 * Checks how the application context is put together: the content security policy text, the
 * digests that let scripts through it, and the validation of embedded assets and window icon.
 * Policy and digest text is compared character for character. The last test feeds digests from
 * script_digest into build_app_context, then compares the resulting policies with direct calls to
 * content_security_policy.
 */
#include "app/app_context.h"

#include "platform/brotli.h"

#include <gtest/gtest.h>

using namespace dovoz;

TEST(ContentSecurityPolicy, is_the_exact_text_in_directive_order)
{
    EXPECT_EQ(content_security_policy(),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
        "form-action 'none'; frame-ancestors 'none'");
}

TEST(ContentSecurityPolicy, adds_script_digests_to_script_src_only)
{
    std::string_view const digests[] = { "'sha256-A'", "'sha256-B'", "'sha256-C'" };
    EXPECT_EQ(content_security_policy(digests),
        "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
        "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'");
}

TEST(ScriptDigest, is_quoted_sha256_in_standard_base64)
{
    EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // The length stays fixed however long the script is: 8 characters of 'sha256- with its opening
    // quote, 44 of base64 for 32 bytes, and the closing quote make 53.
    EXPECT_EQ(script_digest(std::string(387668, 'x')).size(), 53u);
}

TEST(AppContext, refuses_an_asset_set_without_the_page_or_with_unmatched_digests)
{
    auto page = brotli_compress("<html></html>").release_value();
    auto script = brotli_compress("export {}").release_value();
    // The span only borrows the compressed bytes, so page and script must outlive the asset
    // arrays.
    auto bytes = [](std::string const& s) {
        return std::span(reinterpret_cast<unsigned char const*>(s.data()), s.size());
    };
    // The last number is the length before compression: "export {}" has 9 characters and
    // "<html></html>" has 13.
    EmbeddedAsset const only_script[] = { { "/assets/a.js", bytes(script), 9 } };
    EmbeddedAsset const both[] = { { "/index.html", bytes(page), 13 }, { "/assets/a.js", bytes(script), 9 } };
    auto digest = script_digest("export {}");
    std::string_view const digests[] = { digest };

    auto no_page = build_app_context({ only_script, digests });
    ASSERT_TRUE(no_page.is_error());
    EXPECT_EQ(no_page.error_text(), "The embedded interface has no index.html");
    // One script with no digest is refused even though the page is present.
    EXPECT_TRUE(build_app_context({ both, {} }).is_error());

    auto context = build_app_context({ both, digests });
    ASSERT_TRUE(context.is_ok()) << context.error_text();
    EXPECT_EQ(context.value().page_policy, content_security_policy(digests));
    EXPECT_EQ(context.value().content_security_policy, content_security_policy());
    ASSERT_EQ(context.value().windows.size(), 1u);
    EXPECT_EQ(context.value().windows[0].label, "main");
    EXPECT_EQ(context.value().identifier, "com.vorsel.dovoz");

    // The window icon's pixels must fill its size exactly.
    static unsigned char const pixels[32 * 32 * 4] = {};
    auto with_icon = build_app_context({ both, digests }, { 32, 32, pixels });
    ASSERT_TRUE(with_icon.is_ok()) << with_icon.error_text();
    EXPECT_EQ(with_icon.value().window_icon.rgba.size(), 4096u);
    // Against 4096 bytes supplied, 32 by 31 needs 3968 and 0 by 0 needs none; the last icon is one
    // byte short.
    for (auto icon : { WindowIcon { 32, 31, pixels }, WindowIcon { 0, 0, pixels },
             WindowIcon { 32, 32, std::span(pixels).first(4095) } })
        EXPECT_EQ(build_app_context({ both, digests }, icon).error_text(),
            "The embedded window icon's pixels do not match its size");
}
