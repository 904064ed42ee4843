#pragma once
// The front end's build output, compiled into the executable as Brotli
// streams, and how the shell answers the page's requests for it. Any thread.

#include "platform/compositing.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovoz {

struct EmbeddedAsset {
    // The path below the application's own origin, e.g. "/index.html".
    std::string_view key;
    std::span<unsigned char const> compressed;
    std::size_t size { 0 };
};

struct AssetSet {
    std::span<EmbeddedAsset const> assets;
    // One "'sha256-...'" source per script asset, computed by the build.
    std::span<std::string_view const> script_digests;
};

// The asset a request path names; "/" names "/index.html". nullptr when none.
[[nodiscard]] EmbeddedAsset const* find_asset(AssetSet const& set, std::string_view path);

// The content type of a key's extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view key);

struct AssetResponse {
    int status { 0 };
    std::string reason;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the shell sends for a request path: the asset decompressed with its
// content type, HTML pages with policy as their Content-Security-Policy
// header and marked with how the window draws (below); 404 for a path
// outside the set.
[[nodiscard]] AssetResponse serve_asset(
    AssetSet const& set, std::string_view path, std::string_view policy, Compositing compositing);

// The page with data-compositing="hardware" or "software" as the first
// attribute of its root element, so that its styles can follow how the
// window draws; unchanged when it has no root element.
[[nodiscard]] std::string mark_compositing(std::string html, Compositing compositing);

} // namespace dovoz
