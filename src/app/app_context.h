#pragma once
// The constant description of the application that the shell is built from:
// identity, the one window, the page's content security policy and the
// embedded interface. Built once at start-up and only read afterwards; any
// thread.

#include "app/embedded_assets.h"
#include "platform/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// The application's own origin, served from the embedded assets.
inline constexpr std::string_view app_scheme = "dovoz";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "dovoz://localhost";
// The two origins of the command bridge that the policy names: its custom
// scheme and its loopback fallback host.
inline constexpr std::string_view bridge_scheme_source = "ipc:";
inline constexpr std::string_view bridge_fallback_origin = "http://ipc.localhost";

struct Rgba {
    std::uint8_t red { 0 };
    std::uint8_t green { 0 };
    std::uint8_t blue { 0 };
    std::uint8_t alpha { 255 };
};

struct WindowConfig {
    std::string label;
    std::string title;
    // Inner sizes in logical pixels.
    int width { 0 };
    int height { 0 };
    int min_width { 0 };
    int min_height { 0 };
    bool centred { false };
    // Shown by the web view before the page paints.
    Rgba background;
    // The page of the application's own origin that the window loads.
    std::string page;
};

// The default window icon: straight (not premultiplied) RGBA pixels, row by
// row, in static storage.
struct WindowIcon {
    int width { 0 };
    int height { 0 };
    std::span<unsigned char const> rgba;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string package_authors;
    std::string package_description;
    std::vector<WindowConfig> windows;
    // Empty when the build embeds none.
    WindowIcon window_icon;
    // The policy as written, and as sent with every HTML page (with the
    // script digests added to script-src).
    std::string content_security_policy;
    std::string page_policy;
    AssetSet assets;
};

// The page's policy; the digests, when given, follow "'self'" in script-src.
[[nodiscard]] std::string content_security_policy(std::span<std::string_view const> script_digests = {});

// "'sha256-" + standard Base64 of the SHA-256 of bytes + "'".
[[nodiscard]] std::string script_digest(std::string_view bytes);

// Builds the context around this build's assets and window icon. Fails when
// the set lacks the page, a script asset lacks its digest, or the icon's
// pixels do not fill its size.
[[nodiscard]] Result<AppContext> build_app_context(AssetSet const& assets, WindowIcon const& window_icon = {});

} // namespace dovoz
