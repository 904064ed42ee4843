/*
 * Tests how built-in web assets are served: a path is matched to a compressed entry, which is
 * decompressed, checked against its stated size and answered with a content type. The page also
 * gets a policy header and a mark on its root element that says how the window draws. Unknown
 * paths give 404 and damaged entries 500. The Brotli functions beneath this are tested on their
 * own at the end.
 */
#include "app/embedded_assets.h"

#include "platform/brotli.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

// The order of the members matters, since they are initialised as declared: plain texts, then
// their compressed forms, then the assets that view those bytes, then the set built from them. The
// views own nothing, so a copied fixture would still point into the original's strings.
struct Fixture {
    std::string page = "<!doctype html><title>t</title>";
    std::string script = "export const a = 1;";
    std::string style = "body{margin:0}";
    std::string page_z = brotli_compress(page).release_value();
    std::string script_z = brotli_compress(script).release_value();
    std::string style_z = brotli_compress(style).release_value();
    std::vector<EmbeddedAsset> assets {
        { "/index.html", as_bytes(page_z), page.size() },
        { "/assets/index-abc.js", as_bytes(script_z), script.size() },
        { "/assets/index-abc.css", as_bytes(style_z), style.size() },
        // Claims more bytes than the stream holds, as a damaged build would.
        { "/assets/short.js", as_bytes(script_z), script.size() + 1 },
        { "/assets/garbage.css", as_bytes(style), style.size() },
    };
    AssetSet set { assets, {} };

    // Returns a view into the string, which must therefore outlive it. It is static so that a test
    // can use it without building a fixture.
    static std::span<unsigned char const> as_bytes(std::string const& s)
    {
        return { reinterpret_cast<unsigned char const*>(s.data()), s.size() };
    }
};

} // namespace

TEST(EmbeddedAssets, serve_the_page_for_the_root_with_its_policy_header)
{
    Fixture f;
    for (auto const* path : { "/", "/index.html" }) {
        auto response = serve_asset(f.set, path, "default-src 'self'", Compositing::hardware);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.content_type, "text/html");
        // The fixture's page has no html tag to mark, so the body equals the source text although
        // a compositing value is passed.
        EXPECT_EQ(response.body, f.page);
        ASSERT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string> { "Content-Security-Policy", "default-src 'self'" }));
    }
}

TEST(EmbeddedAssets, serve_scripts_and_styles_decompressed_with_their_types_and_no_policy)
{
    Fixture f;
    auto script = serve_asset(f.set, "/assets/index-abc.js", "p", Compositing::software);
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.body, f.script);
    // A policy is passed here too, yet only the page carries the header.
    EXPECT_TRUE(script.headers.empty());
    auto style = serve_asset(f.set, "/assets/index-abc.css", "p", Compositing::software);
    EXPECT_EQ(style.content_type, "text/css");
    EXPECT_EQ(style.body, f.style);
}

TEST(EmbeddedAssets, mark_the_root_element_with_how_the_window_draws)
{
    struct Case {
        char const* page;
        char const* software;
    };
    // The mark goes directly behind the tag name, before any space or line break, and the tag
    // keeps its own spelling, as HTML shows. Only a whole name counts, so htmlx is passed over and
    // the next tag is marked. A page without a root comes back as it was.
    Case const cases[] = {
        { "<!doctype html>\n<html lang=\"en\" data-theme=\"dark\"><body></body></html>",
            "<!doctype html>\n<html data-compositing=\"software\" lang=\"en\" data-theme=\"dark\"><body></body></html>" },
        { "<html><head></head></html>", "<html data-compositing=\"software\"><head></head></html>" },
        { "<!DOCTYPE html><HTML\nlang=en>", "<!DOCTYPE html><HTML data-compositing=\"software\"\nlang=en>" },
        // A tag whose name only begins like the root's, and a page without a root.
        { "<htmlx><html>", "<htmlx><html data-compositing=\"software\">" },
        { "<!doctype html><title>t</title>", "<!doctype html><title>t</title>" },
        { "", "" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(mark_compositing(c.page, Compositing::software), c.software) << c.page;
        // The hardware result is derived from the software one by replacing the 8 letters of
        // "software". Rows without a mark hold no such word and are expected unchanged for both.
        auto hardware = std::string(c.software);
        if (auto at = hardware.find("software"); at != std::string::npos)
            hardware.replace(at, 8, "hardware");
        EXPECT_EQ(mark_compositing(c.page, Compositing::hardware), hardware) << c.page;
    }

    std::string page = "<html lang=\"en\"><div id=\"root\"></div></html>";
    std::string page_z = brotli_compress(page).release_value();
    // The stated size is that of the unmarked page. The mark adds 28 characters, so it has to go
    // in after decompression, which accepts only the exact size.
    EmbeddedAsset assets[] = { { "/index.html", Fixture::as_bytes(page_z), page.size() } };
    AssetSet set { assets, {} };
    EXPECT_EQ(serve_asset(set, "/", "p", Compositing::software).body,
        "<html data-compositing=\"software\" lang=\"en\"><div id=\"root\"></div></html>");
    EXPECT_EQ(serve_asset(set, "/", "p", Compositing::hardware).body,
        "<html data-compositing=\"hardware\" lang=\"en\"><div id=\"root\"></div></html>");
}

TEST(EmbeddedAssets, answer_404_for_paths_outside_the_set)
{
    Fixture f;
    // Paths are compared as written: no case folding, no resolving of dot segments, no merging of
    // slashes and no adding of a missing leading slash.
    for (auto const* path : { "", "/index.htm", "/INDEX.HTML", "/assets/", "/assets/../index.html", "//index.html",
             "/index.html/", "/etc/passwd", "index.html" }) {
        auto response = serve_asset(f.set, path, "p", Compositing::software);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.reason, "Not Found");
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST(EmbeddedAssets, answer_500_for_a_damaged_asset)
{
    Fixture f;
    EXPECT_EQ(serve_asset(f.set, "/assets/short.js", "p", Compositing::software).status, 500);
    // This entry holds plain CSS instead of a compressed stream, so it has to fail although its
    // stated size is that of the text.
    EXPECT_EQ(serve_asset(f.set, "/assets/garbage.css", "p", Compositing::software).status, 500);
}

TEST(EmbeddedAssets, content_types_follow_the_extension)
{
    EXPECT_EQ(asset_content_type("/a/b.js"), "text/javascript");
    EXPECT_EQ(asset_content_type("/x.svg"), "image/svg+xml");
    // Only the last extension counts, so a source map is not served as JavaScript.
    EXPECT_EQ(asset_content_type("/x.js.map"), "application/octet-stream");
    EXPECT_EQ(asset_content_type("/noextension"), "application/octet-stream");
}

TEST(Brotli, round_trips_and_refuses_a_wrong_size)
{
    std::string text;
    // Gives the same varied but compressible text on every run: i = 13 yields 102947, and i = 14
    // wraps round to 6137.
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i * 7919 % 104729) + ",";
    auto compressed = brotli_compress(text).release_value();
    EXPECT_LT(compressed.size(), text.size());
    auto bytes = std::span(reinterpret_cast<unsigned char const*>(compressed.data()), compressed.size());
    EXPECT_EQ(brotli_decompress(bytes, text.size()).value_or(""), text);
    // The expected size must match exactly. One byte too few, one byte too many and a stream cut
    // in half are each an error, not a shortened result.
    EXPECT_TRUE(brotli_decompress(bytes, text.size() - 1).is_error());
    EXPECT_TRUE(brotli_decompress(bytes, text.size() + 1).is_error());
    EXPECT_TRUE(brotli_decompress(bytes.first(bytes.size() / 2), text.size()).is_error());
    // Empty text still goes through a real stream with an expected size of 0. The fallback "x"
    // keeps a failure from looking like the empty result.
    auto empty = brotli_compress("").release_value();
    EXPECT_EQ(brotli_decompress(std::span(reinterpret_cast<unsigned char const*>(empty.data()), empty.size()), 0)
                  .value_or("x"),
        "");
}
