/*
 * Answers a request path from a fixed set of compressed files. serve_asset finds the entry,
 * decompresses it anew for each request, derives the content type from the key and, for HTML, adds
 * the policy header and marks the root element. A failed lookup becomes a 404, a failed
 * decompression a 500.
 */
#include "app/embedded_assets.h"

#include "platform/ascii.h"
#include "platform/brotli.h"

namespace dovoz {

EmbeddedAsset const* find_asset(AssetSet const& set, std::string_view path)
{
    if (path == "/")
        path = "/index.html";
    // Keys are compared whole and by case, so a path with a query string matches only if the key
    // has it too.
    for (auto const& asset : set.assets)
        if (asset.key == path)
            return &asset;
    return nullptr;
}

std::string_view asset_content_type(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    // No extension here is the end of another, so order does not matter: "/app.mjs" ends in "mjs",
    // not ".js", and reaches its own row.
    for (auto const& [extension, type] : types)
        if (key.ends_with(extension))
            return type;
    return "application/octet-stream";
}

static AssetResponse plain_response(int status, std::string reason)
{
    AssetResponse response;
    response.status = status;
    response.content_type = "text/plain";
    // Copied before the move on the next line empties reason.
    response.body = reason;
    response.reason = std::move(reason);
    return response;
}

std::string mark_compositing(std::string html, Compositing compositing)
{
    // The root's start tag: "<html" followed by a blank, "/" or ">".
    auto lower = ascii_lower(html);
    // Offsets found in the lowered copy are used in html, so lowering must keep the length. In
    // "<!doctype html><html>" the tag is at 15 and next is 20, the ">", where the attribute goes
    // in.
    for (auto at = lower.find("<html"); at != std::string::npos; at = lower.find("<html", at + 1)) {
        auto next = at + 5;
        if (next < lower.size() && std::string_view(" \t\r\n\f/>").find(lower[next]) != std::string_view::npos) {
            html.insert(next, " data-compositing=\"" + std::string(compositing_name(compositing)) + "\"");
            break;
        }
    }
    return html;
}

AssetResponse serve_asset(AssetSet const& set, std::string_view path, std::string_view policy, Compositing compositing)
{
    auto const* asset = find_asset(set, path);
    if (!asset)
        return plain_response(404, "Not Found");
    auto body = brotli_decompress(asset->compressed, asset->size);
    if (body.is_error())
        return plain_response(500, "Internal Server Error");
    AssetResponse response;
    response.status = 200;
    response.reason = "OK";
    response.content_type = std::string(asset_content_type(asset->key));
    response.body = body.release_value();
    // Compares the whole type: adding a charset to the ".html" row would stop pages from getting
    // the policy header and the mark.
    if (response.content_type == "text/html") {
        response.headers.emplace_back("Content-Security-Policy", std::string(policy));
        response.body = mark_compositing(std::move(response.body), compositing);
    }
    return response;
}

} // namespace dovoz
