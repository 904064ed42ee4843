/*
 * Assembles the constant description the application shell is built from. build_app_context first
 * checks the embedded assets and the icon, then fills in identity, window and policies, so a
 * failure returns before any context exists. content_security_policy is called twice, without and
 * with the script digests that arrive ready-made in the asset set; script_digest produces one such
 * digest from a script's bytes.
 */
#include "app/app_context.h"

#include "app/build_info.h"
#include "platform/package_name.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace dovoz {

std::string content_security_policy(std::span<std::string_view const> script_digests)
{
    std::string script_src = "'self'";
    for (auto digest : script_digests)
        script_src += " " + std::string(digest);
    // form-action, base-uri and frame-ancestors do not fall back to default-src, so they have to
    // be named. Inline styles are allowed, but an inline script needs its digest in script-src.
    // The bridge's two origins must stay in connect-src, or the browser blocks the page's requests
    // to them.
    std::string const directives[] = {
        "default-src 'self'",
        "script-src " + script_src,
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob:",
        "font-src 'self' data:",
        "connect-src 'self' " + std::string(bridge_scheme_source) + " " + std::string(bridge_fallback_origin),
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'none'",
        "frame-ancestors 'none'",
    };
    std::string policy;
    for (auto const& directive : directives) {
        if (!policy.empty())
            policy += "; ";
        policy += directive;
    }
    return policy;
}

std::string script_digest(std::string_view bytes)
{
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), hash);
    // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating NUL: 32 hash bytes need 4 * 11 + 1 = 45. The returned length, 44, leaves the NUL
    // out.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, hash, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char const*>(encoded), static_cast<std::size_t>(length)) + "'";
}

Result<AppContext> build_app_context(AssetSet const& assets, WindowIcon const& window_icon)
{
    if (!find_asset(assets, "/index.html"))
        return Error("The embedded interface has no index.html");
    auto scripts = std::count_if(assets.assets.begin(), assets.assets.end(),
        [](EmbeddedAsset const& asset) { return asset_content_type(asset.key) == "text/javascript"; });
    if (static_cast<std::size_t>(scripts) != assets.script_digests.size())
        return Error("The embedded interface's script digests do not match its scripts");
    // An empty pixel span means no icon and passes whatever the size says. The sign tests come
    // first because a negative width would become huge in the cast, and the cast makes the product
    // size_t instead of int. A 32 by 32 icon needs 4096 bytes.
    if (!window_icon.rgba.empty()
        && (window_icon.width <= 0 || window_icon.height <= 0
            || window_icon.rgba.size() != static_cast<std::size_t>(window_icon.width) * window_icon.height * 4))
        return Error("The embedded window icon's pixels do not match its size");

    AppContext context;
    context.product_name = "Vorsel Doror";
    context.version = std::string(build::app_version);
    context.identifier = std::string(build::app_identifier);
    context.package_name = std::string(package_name);
    context.package_authors = "Vorsel";
    context.package_description = "Vorsel Doror — a local-first AI security desktop app (developer preview)";

    WindowConfig main;
    main.label = "main";
    main.title = "Vorsel Doror";
    main.width = 1380;
    main.height = 900;
    main.min_width = 960;
    main.min_height = 640;
    main.centred = true;
    main.background = Rgba { 9, 9, 11, 255 };
    main.page = "index.html";
    context.windows.push_back(std::move(main));
    // Copies the view, not the pixels, so their storage must outlive the context.
    context.window_icon = window_icon;

    context.content_security_policy = content_security_policy();
    context.page_policy = content_security_policy(assets.script_digests);
    context.assets = assets;
    return context;
}

} // namespace dovoz
